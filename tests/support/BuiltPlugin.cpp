/*
 * Opens the plug-in on the first call and hands each later caller the same library.
 */
#include "BuiltPlugin.h"

namespace qelext_test {

const PluginLibrary& plugin()
{
    static const PluginLibrary library(QELEXT_PLUGIN_PATH);
    return library;
}

}  // namespace qelext_test
