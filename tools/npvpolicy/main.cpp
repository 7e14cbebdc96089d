/*
 * Passes the arguments after the program name and the standard streams to runNpvpolicy.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "npvpolicy/npvpolicy.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return npvpolicy::runNpvpolicy(args, stdin, stdout, stderr);
}
