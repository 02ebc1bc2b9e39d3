/*
 * Hands the command line to RunProgram and returns its exit code.
 */
#include "qdependent/application.h"

int main(int argc, char** argv) {
    return Kavrel::QDependent::RunProgram(argc, argv);
}
