// The program the test suites' precompiled header is built with (tests/CMakeLists.txt): an
// executable, so that its header is compiled for executables as the suites are.
int main() { return 0; }
