#include "app.h"

// The one application object, alive for the whole run.
CWendlowApp theApp;

int main(int argc, char** argv) {
    return theApp.run(argc, argv);
}
