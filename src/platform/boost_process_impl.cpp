// Boost.Process v2 is built in separate-compilation mode: its out-of-line
// parts are compiled once, here.
#include <boost/process/v2/src.hpp>
