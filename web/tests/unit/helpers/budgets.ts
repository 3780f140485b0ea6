/**
 * The time a test that works for many seconds of processor time may take, in place of the
 * runner's cap for a test that hangs: on a loaded two-core machine such a test is given a
 * fraction of a processor, and must still pass.
 */
export const LONG_TEST_MS = 180_000;
