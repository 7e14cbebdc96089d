/*
 * Hands the arguments after the program name to runNetgen.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "netgen/netgen.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return netgen::runNetgen(args, stdout, stderr);
}
