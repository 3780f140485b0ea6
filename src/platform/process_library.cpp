// The compiled part of Boost.Process v2, built once into the core library
// (the project compiles it separately rather than header-only).
#include <boost/process/v2/src.hpp>
