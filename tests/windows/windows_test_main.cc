/*
 * Passes the arguments straight to testMain and returns its exit code.
 */
#include "windows_test_support.h"

int main(int argc, char** argv) { return vorlix::test::testMain(argc, argv); }
