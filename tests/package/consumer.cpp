// Compiles against the installed declarations and finds the installed plug-in's file.
#include <fstream>
#include <iostream>

#include "ITVXExternalAPIInterface.h"

int main()
{
    InitExtAPIFunction entry = nullptr;
    dorlan::ITVXExternalAPIResult record;
    if (entry != nullptr || record.success || !std::ifstream(PLUGIN_FILE)) {
        std::cerr << "The installed package does not describe the plug-in " << PLUGIN_FILE << ".\n";
        return 1;
    }
    std::cout << "The package describes the plug-in " << PLUGIN_FILE << ".\n";
    return 0;
}
