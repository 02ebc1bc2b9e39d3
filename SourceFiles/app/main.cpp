/*
 * Passes the arguments to Start and returns its result as the exit status.
 */
#include "app/start.h"

int main(int argc, char** argv) {
    return Kavrel::App::Start(argc, argv);
}
