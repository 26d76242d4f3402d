// linksurvey: wires the program to the front ends this build has.
#include "app/dialog_entry.h"
#include "app/program.h"

int main(int argc, char** argv) {
    return RunProgram(argc, argv, DialogFrontEnd());
}
