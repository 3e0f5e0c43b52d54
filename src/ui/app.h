#pragma once

// The application: starts the toolkit, runs the main dialog modally and ends when it ends.
class CWendlowApp {
public:
    // Installs the program's templates, menu, string and icon for the platform; every program
    // that builds the program's dialogs (tests too) calls it first.
    static void installResources();

    // The whole run; the status the process ends with.
    int run(int argc, char** argv);

private:
    bool initInstance();
};
