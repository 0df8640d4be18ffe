/*
 * Predicts, without loading anything, whether a host can load the plug-in, by replaying the
 * loader's search over the files on disk. run settles the system and the bit size first, then
 * walks the imports of the host and after it those of the plug-in, recording files in modules_ and
 * each import as an edge in needs_. The check methods then read these two lists and add sentences
 * to problems_. They share toldOf_, which keeps a later check from reporting a library whose fault
 * an earlier one named, so their order in run matters. Mistakes in the request itself are thrown
 * as std::invalid_argument; what is wrong with the files goes into the Report.
 */
#include "Doctor.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "BinaryFile.h"
#include "Decorated.h"
#include "ElfFile.h"
#include "Folder.h"
#include "LinuxSearch.h"
#include "PeFile.h"
#include "QelextVersion.h"
#include "WindowsSearch.h"

namespace qelext::doctor {

namespace {

using binary::lower;

// The oldest Visual C++ runtime that the STL Microsoft's kits are built with supports. Its
// headers (_MSVC_STL_UPDATE 202312) require the compiler of Visual Studio 2022 17.9 (_MSC_VER
// 1939), and Microsoft supports no runtime older than the toolset a program is built with; the
// Redistributable of 17.9 is 14.38.33135.
constexpr PeVersion kOldestMicrosoftRuntime{{14, 38, 33135, 0}};

// The C++ runtime a file belongs to. None means that no sign of one was found, and checkWorlds
// then makes no comparison with it.
enum class World { None, Microsoft, Mingw, Llvm, Gnu };

const char* worldName(World world)
{
    switch (world) {
        case World::Microsoft: return "Microsoft's C++ runtime (msvcp140.dll)";
        case World::Mingw: return "MinGW's C++ runtime (libstdc++-6.dll)";
        case World::Llvm: return "LLVM's C++ runtime";
        case World::Gnu: return "the GNU C++ runtime (libstdc++.so.6)";
        case World::None: break;
    }
    return "no C++ runtime";
}

// Imports decide first, in file order; the names of the exports are counted only when no known
// runtime is imported. That second step also places libstdc++-6.dll itself, which does not import
// itself.
World peWorld(const PeFile& pe)
{
    for (const PeImport& import : pe.imports) {
        const std::string name = lower(import.library);
        if (isVisualCppRuntime(name)) {
            return World::Microsoft;
        }
        if (name == "libstdc++-6.dll") {
            return World::Mingw;
        }
        if (name == "libc++.dll") {
            return World::Llvm;
        }
    }
    // A C++ library that links its runtime in still names its members as its compiler does.
    std::size_t microsoft = 0;
    std::size_t gcc = 0;
    for (const std::string& name : pe.exports) {
        const Decoration decoration = decorationOf(name);
        microsoft += decoration == Decoration::Microsoft ? 1 : 0;
        gcc += decoration == Decoration::Gcc ? 1 : 0;
    }
    // Microsoft needs a strict majority. With 5 Microsoft names and 2 GCC names the answer is
    // Microsoft, with 2 of each it is Mingw, and with none of either it is None.
    return microsoft > gcc ? World::Microsoft : gcc > 0 ? World::Mingw : World::None;
}

World elfWorld(const ElfFile& elf)
{
    for (const std::string& name : elf.needed) {
        if (name == "libstdc++.so.6") {
            return World::Gnu;
        }
        if (name == "libc++.so.1") {
            return World::Llvm;
        }
    }
    // The GNU runtime does not list itself among its needs, so it is known by its own soname.
    if (elf.soname == "libstdc++.so.6") {
        return World::Gnu;
    }
    return World::None;
}

// Accepts any name that begins so, in any case and with or without the "lib" of MinGW and Linux
// builds: "TVXExtAPI.dll" becomes "tvxextapi.dll" and matches.
bool isClientLibrary(const std::string& name)
{
    return lower(name).rfind("tvxextapi", 0) == 0 || lower(name).rfind("libtvxextapi", 0) == 0;
}

// The name of GCC's support library varies with its exception model, as in libgcc_s_seh-1.dll and
// libgcc_s_dw2-1.dll, so only its beginning is compared.
bool isMingwRuntime(const std::string& name)
{
    const std::string wanted = lower(name);
    return wanted == "libstdc++-6.dll" || wanted.rfind("libgcc_s_", 0) == 0 ||
           wanted == "libwinpthread-1.dll";
}

std::string processorOf(int bits)
{
    return bits == 64 ? "x86_64" : "i686";
}

std::string pluginKit(int bits)
{
    return "qelextapi70-" QELEXT_VERSION "-Windows-" + processorOf(bits) + ".zip";
}

// The numbers of a symbol version, "GLIBCXX_3.4.30" as 3, 4, 30, for finding the newest.
std::vector<unsigned> numbersOf(const std::string& version)
{
    // The vectors are compared element by element, which ranks 3.4.9 below 3.4.30; as text, "9"
    // would rank above "3". A version without digits gives an empty vector, which ranks below
    // every other.
    std::vector<unsigned> numbers;
    unsigned number = 0;
    bool inNumber = false;
    for (const char ch : version) {
        if (ch >= '0' && ch <= '9') {
            number = number * 10 + static_cast<unsigned>(ch - '0');
            inNumber = true;
        } else if (inNumber) {
            numbers.push_back(number);
            number = 0;
            inNumber = false;
        }
    }
    // A number that ends the text has no character after it to close it, so it is added here:
    // without this step "GLIBCXX_3.4.30" would give only 3 and 4.
    if (inNumber) {
        numbers.push_back(number);
    }
    return numbers;
}

// Gives "GLIBCXX" for "GLIBCXX_3.4.30". Versions are ranked only within one prefix, since the
// numbers of GLIBCXX and CXXABI count separately. Without an underscore find gives npos and the
// whole text is the prefix.
std::string prefixOf(const std::string& version)
{
    return version.substr(0, version.find('_'));
}

// One node of the load graph, known everywhere by its index in modules_. Nothing is ever removed
// from that vector, so an index stays valid, while a reference into it does not survive an
// addition. At most one of pe and elf is set, and neither is when noFile is true.
struct Module {
    Library shown;
    std::string folder;
    std::optional<PeFile> pe;
    std::optional<ElfFile> elf;
    World world = World::None;
    bool system = false;  // of the system: its own needs are the system's business
    bool noFile = false;  // an API set, a DLL assumed, or missing
    // Set together with noFile; checkImports turns it into a sentence unless toldOf_ already holds
    // the module.
    bool missing = false;
    std::string shape;  // what the file is when it is neither PE nor ELF: "0 bytes", "an MS-DOS program"
    bool unreadable = false;  // the system refused to read it, so the loader will too
};

// One edge of the load graph: from and to are indexes into modules_, and name is the library as
// the importing file spells it, which need not match the case of the file found.
struct Need {
    std::size_t from;
    std::string name;
    std::size_t to;
};

// Serves one request: its members fill up during run and are not reset. windows_ and bits_ must be
// settled before resolve or unfit is called, because name matching, search places and the
// judgement of a file depend on them.
class Examination {
public:
    explicit Examination(const Request& request) : request_(request) {}

    Report run();

private:
    std::size_t addFile(const std::string& path, const std::string& name, const std::string& found,
                        bool system);
    std::size_t resolve(std::size_t from, const std::string& name);
    void loadFrom(std::size_t root);
    std::string unfit(const Module& module, bool program) const;
    std::string kindWanted(bool program) const;
    std::string notWanted(const Module& module, bool program, const std::string& advice) const;
    void checkPlugin();
    void checkFiles();
    void checkWorlds();
    void checkImports();
    void checkSymbols();
    void checkVersions();
    void stop(std::string says) { problems_.push_back({Severity::Stops, std::move(says)}); }
    void risk(std::string says) { problems_.push_back({Severity::Risk, std::move(says)}); }
    void note(std::string says) { problems_.push_back({Severity::Note, std::move(says)}); }
    // Names a library with its folder in messages, so that a reader can tell which of several
    // copies is meant.
    std::string inFolder(const Module& module) const { return module.shown.name + " in " + module.folder; }
    std::string whoNeeds(std::size_t from) const
    {
        return from == plugin_ ? "the plug-in" : from == host_ ? "the host" : modules_[from].shown.name;
    }
    std::string hostFolder() const { return host_ ? modules_[*host_].folder : request_.folder; }

    Request request_;
    bool windows_ = true;
    // The size of the process that loads the plug-in, against which every library is measured. run
    // takes it from the best evidence it has, not necessarily from the plug-in.
    int bits_ = 0;
    int programsBits_ = 0;  // the size of the folder's programs, when there are several, all of one size
    WindowsPlaces windowsPlaces_;
    LinuxPlaces linuxPlaces_;
    std::vector<Module> modules_;
    std::vector<Need> needs_;
    // Keys are lower case on Windows and exact on Linux. An entry may point to a library without a
    // file, so a missing library is searched for and recorded once only.
    std::map<std::string, std::size_t> byName_;
    std::optional<std::size_t> host_;
    std::size_t plugin_ = 0;
    std::vector<Problem> problems_;
    // Indexes into modules_. Most checks insert here and speak only when the insertion was new,
    // which gives one sentence per library instead of a chain of consequences.
    std::set<std::size_t> toldOf_;  // libraries whose fault a sentence already names
};

// Reads a file into a new Module, registers its names and returns its index. A file that is
// unreadable or of no known format is recorded too, with shape saying what it is, so that unfit
// can judge it later. Each call appends, even for a path seen before; looking for an earlier entry
// is the work of resolve.
std::size_t Examination::addFile(const std::string& path, const std::string& name, const std::string& found,
                                 bool system)
{
    Module module;
    module.shown.name = name;
    module.shown.path = path;
    module.shown.found = found;
    module.folder = folderOf(path);
    module.system = system;
    const binary::Contents contents = binary::readFile(path);
    if (contents.bytes) {
        const binary::Reader file{*contents.bytes};
        if (isMz(file)) {
            module.pe = readPe(file);
            // unfit uses this text only when readPe finds no PE header, that is when pe stays
            // empty.
            module.shape = "an MS-DOS program";
        } else {
            module.elf = readElf(file);
            module.shape = binary::shapeOf(*contents.bytes);
        }
    } else {
        module.shape = contents.whyNot;
        module.unreadable = contents.whyNot.rfind("a file that cannot be read", 0) == 0;
    }
    if (module.pe) {
        module.shown.bits = module.pe->bits();
        module.world = peWorld(*module.pe);
        module.shown.version = module.pe->fileVersion ? module.pe->fileVersion->text() : "";
    } else if (module.elf) {
        module.shown.bits = module.elf->bits;
        module.world = elfWorld(*module.elf);
        // A library's newest symbol version is the version it carries.
        std::string newest;
        // The first version sets the prefix and later ones replace it only within that prefix.
        // From GLIBCXX_3.4, CXXABI_1.3.13 and GLIBCXX_3.4.30, in that order, the result is
        // GLIBCXX_3.4.30.
        for (const std::string& version : module.elf->definedVersions) {
            if (newest.empty() ||
                (prefixOf(version) == prefixOf(newest) && numbersOf(newest) < numbersOf(version))) {
                newest = version;
            }
        }
        module.shown.version = newest;
    }
    module.shown.world = worldName(module.world);
    modules_.push_back(std::move(module));
    const std::size_t index = modules_.size() - 1;
    // emplace leaves an existing entry alone, so the first library loaded under a name keeps
    // answering for it, as in a running process.
    byName_.emplace(windows_ ? lower(name) : name, index);
    // The Linux loader also matches a request against the soname of what is loaded, so a file
    // found under another name must answer to its soname as well.
    if (modules_[index].elf && !modules_[index].elf->soname.empty()) {
        byName_.emplace(modules_[index].elf->soname, index);
    }
    return index;
}

// Finds the library that answers a name imported by module from, and returns its index. The order
// is: a library already known, an API set, then the first place on the search path that the loader
// would take. When nothing is found a Module without a file is added, so the caller always gets a
// valid index. On Linux, modules_[from] must hold an ELF file; loadFrom sees to that.
std::size_t Examination::resolve(std::size_t from, const std::string& name)
{
    const std::string key = windows_ ? lower(name) : name;
    if (const auto known = byName_.find(key); known != byName_.end()) {
        return known->second;
    }
    std::vector<Place> places;
    if (windows_) {
        if (isApiSet(name)) {
            Module set;
            // An API set name stands for no file of its own, so it is entered as a system module
            // with nothing to read or to check.
            set.shown = {name, "", "an API set, which Windows resolves to its own DLLs", 0, "", ""};
            set.system = set.noFile = true;
            modules_.push_back(set);
            return byName_[key] = modules_.size() - 1;
        }
        places = windowsCandidates(windowsPlaces_, name);
    } else {
        const Module& asking = modules_[from];
        // The host's ELF data goes into the search as well, and is null when no host is known or
        // the host is no ELF file.
        const ElfFile* program = host_ && modules_[*host_].elf ? &*modules_[*host_].elf : nullptr;
        places = linuxCandidates(linuxPlaces_, name, *asking.elf, asking.folder, program,
                                 host_ ? modules_[*host_].folder : "");
        // The loader passes over a library of the other class and looks on; at any other file it
        // stops, and fails there when that is no library.
        std::vector<Place> fitting;
        std::vector<std::string> otherClass;
        for (const Place& place : places) {
            const std::optional<binary::Bytes> bytes = binary::readAll(place.path);
            const std::optional<ElfFile> elf = bytes ? readElf(binary::Reader{*bytes}) : std::nullopt;
            // With bits_ at 64, a 32-bit copy in the first folder is dropped and a 64-bit one in
            // the second is taken. A file that is unreadable or no ELF file stays in the list, so
            // that checkFiles can name it as the place where loading stops.
            if (elf && elf->bits != 0 && elf->bits != bits_) {
                otherClass.push_back(place.path);
            } else {
                fitting.push_back(place);
            }
        }
        // Only copies of the wrong size were found. The sentence is written here, where their
        // paths are known, and the module goes into toldOf_ so that checkImports does not also
        // call it missing.
        if (fitting.empty() && !otherClass.empty()) {
            Module module;
            module.noFile = module.missing = true;
            module.shown = {name, "", "missing", 0, "", ""};
            modules_.push_back(module);
            toldOf_.insert(modules_.size() - 1);
            stop("The loader passes over " + otherClass.front() + ", which " + whoNeeds(from) +
                 " needs, since it is a " + std::to_string(bits_ == 64 ? 32 : 64) +
                 "-bit library and the host is " + std::to_string(bits_) +
                 "-bit, and finds no other, so dlopen fails (wrong ELF class); put the " +
                 std::to_string(bits_) + "-bit " + name + " there.");
            return byName_[key] = modules_.size() - 1;
        }
        places = fitting;
    }
    if (places.empty()) {
        Module module;
        module.noFile = true;
        // Without system folders, as when a Windows folder is examined on Linux, the DLLs expected
        // in them cannot be looked up. They are entered as system modules and not as missing, and
        // checkVersions lists them in a note.
        if (windows_ && windowsPlaces_.systemFolders.empty() && isSystemDll(name)) {
            module.shown = {name, "", "assumed: a DLL of Windows, in the system folder", 0, "", ""};
            module.system = true;
        } else if (windows_ && windowsPlaces_.systemFolders.empty() && isVisualCppRuntime(name)) {
            module.shown = {
                name, "", "assumed: installed in the system folder by the Visual C++ Redistributable",
                0,    "", ""};
            module.system = true;
        } else {
            module.missing = true;
            module.shown = {name, "", "missing", 0, "", ""};
        }
        modules_.push_back(module);
        return byName_[key] = modules_.size() - 1;
    }
    // The test is on the wording of where, so these texts must match the ones that the search
    // functions put into their places.
    const bool system = places.front().where == "the system folder" ||
                        places.front().where.rfind("the system's library folder", 0) == 0;
    // Places come in search order, so the first is the loader's choice. addFile registers the name
    // itself, which is why byName_ is not written here.
    const std::size_t index = addFile(places.front().path, name, places.front().where, system);
    if (places.front().risky) {
        risk(inFolder(modules_[index]) + " is found only through " + places.front().where +
             ", where another program's copy can stand; put " + name + " beside the host in " + hostFolder() +
             ".");
    }
    // Further copies matter only while the chosen one lies outside the system folders. With three
    // places, the first is named as taken and the other two are listed after it.
    if (places.size() > 1 && !system) {
        std::string others;
        for (std::size_t p = 1; p < places.size(); ++p) {
            others += (p > 1 ? ", " : "") + places[p].path;
        }
        risk("There are two copies of " + name + " on the search path: " + places.front().path +
             ", which the loader takes, and " + others +
             "; remove the one that is not of the plug-in's kit.");
    }
    return index;
}

// Walks the imports breadth first from root and records every import as a Need, also when it leads
// to a library already seen. Each library is expanded once per walk, which ends cycles of DLLs
// that import each other. What the host's walk found is found again through byName_ during the
// plug-in's walk.
void Examination::loadFrom(std::size_t root)
{
    std::deque<std::size_t> queue{root};
    std::set<std::size_t> seen{root};
    while (!queue.empty()) {
        const std::size_t from = queue.front();
        queue.pop_front();
        const Module& module = modules_[from];
        // What a DLL of Windows imports is the system's business; a file the loader cannot map
        // is where loading stops.
        if ((windows_ && module.system && from != root) || !unfit(module, from == host_).empty()) {
            continue;
        }
        // The names are copied out before any is resolved: resolve can add to modules_, which may
        // move its elements and leave module dangling.
        std::vector<std::string> names;
        std::set<std::string> named;
        if (windows_) {
            for (const PeImport& import : module.pe->imports) {
                // A DLL may appear in several import tables, or in different case; one Need stands
                // for them all, and checkImports gathers their functions again.
                if (named.insert(lower(import.library)).second) {
                    names.push_back(import.library);
                }
            }
        } else {
            for (const std::string& name : module.elf->needed) {
                if (named.insert(name).second) {
                    names.push_back(name);
                }
            }
        }
        for (const std::string& name : names) {
            const std::size_t to = resolve(from, name);
            needs_.push_back({from, name, to});
            // The target is marked as seen even when it has no file, but only a real file has
            // imports to read.
            if (seen.insert(to).second && !modules_[to].noFile) {
                queue.push_back(to);
            }
        }
    }
}

// What the file is when the loader would not map it as a library (program: as the host's
// program); empty when it would.
std::string Examination::unfit(const Module& module, bool program) const
{
    // There is no file to judge; a missing library is the concern of checkImports.
    if (module.noFile) {
        return "";
    }
    if (windows_) {
        if (!module.pe) {
            return module.elf ? "a Linux ELF file" : module.shape;
        }
        if (!module.pe->fault.empty()) {
            return module.pe->fault;
        }
        if (module.pe->bits() == 0) {
            // Four digits at least, so machine 0x1C0 is shown as 0x01C0; snprintf cuts longer text
            // to what the buffer holds.
            char machine[8];
            std::snprintf(machine, sizeof(machine), "%04llX",
                          static_cast<unsigned long long>(module.pe->machine));
            return std::string(module.pe->dll ? "a DLL" : "a program") +
                   " for a processor other than x86 (machine 0x" + machine + ")";
        }
        // Equal values are the mismatch: true and true is a DLL where a program is wanted, false
        // and false a program where a DLL is wanted.
        if (program == module.pe->dll) {
            return program ? "a DLL" : "a Windows program";
        }
        return "";
    }
    if (!module.elf) {
        return module.pe ? (module.pe->dll ? "a Windows DLL" : "a Windows program") : module.shape;
    }
    if (!module.elf->fault.empty()) {
        return module.elf->fault;
    }
    // A program's own needs are read of every kind the loader starts; a library is a shared object.
    if (program ? module.elf->type != 2 && module.elf->type != 3 : module.elf->type != 3) {
        // ELF type 1 is a relocatable object, 2 a program with a fixed address and 3 a shared
        // object. Position-independent programs carry type 3 too, so that type passes as a program
        // and as a library.
        return module.elf->type == 2   ? "an ELF program"
               : module.elf->type == 1 ? "an ELF object file"
                                       : "an ELF file";
    }
    return "";
}

// The end of the sentence for a file the loader cannot map: what it is not and what to do.
std::string Examination::notWanted(const Module& module, bool program, const std::string& advice) const
{
    // Nothing is known about the content of an unreadable file, so the sentence speaks of access
    // and leaves out the advice to replace it.
    if (module.unreadable) {
        return ", so the loader cannot read it either; let the host's user read it.";
    }
    return ": it is not " + kindWanted(program) + "; " + advice + ".";
}

// Follows windows_, the host's system, and not the format of the file at hand: a Linux library
// given to a Windows host is told that it is not a DLL.
std::string Examination::kindWanted(bool program) const
{
    return windows_ ? (program ? "a Windows program" : "a DLL")
                    : (program ? "a program (ELF)" : "a shared library (ELF)");
}

// Judges the plug-in file on its own, apart from its imports. An unfit file ends the check at
// once, since its tables cannot be relied on; a missing entry point and a wrong size are
// independent and may both be reported.
void Examination::checkPlugin()
{
    const Module& plugin = modules_[plugin_];
    if (const std::string what = unfit(plugin, false); !what.empty()) {
        toldOf_.insert(plugin_);
        stop("The plug-in " + plugin.shown.path + " is " + what +
             notWanted(plugin, false,
                       std::string("put the plug-in library (") +
                           (windows_ ? "qelextapi70.dll" : "qelextapi70.so") + ") there"));
        return;
    }
    // The whole name must match, because a host looks the function up by exactly this text.
    // "_InitExtAPI@4" does not count here.
    const bool exported = plugin.pe ? std::find(plugin.pe->exports.begin(), plugin.pe->exports.end(),
                                                "InitExtAPI") != plugin.pe->exports.end()
                                    : std::any_of(plugin.elf->symbols.begin(), plugin.elf->symbols.end(),
                                                  [](const ElfSymbol& symbol) {
                                                      return symbol.defined && symbol.name == "InitExtAPI";
                                                  });
    if (!exported) {
        stop("The plug-in " + plugin.shown.path +
             " exports no InitExtAPI under that plain name, which a host looks up; it is not a qelextapi70 "
             "build, so take the plug-in of the kit, " +
             (windows_ ? pluginKit(bits_) : std::string("qelextapi70.so of this build")) + ".");
    }
    if (plugin.shown.bits != bits_) {
        // Marking the plug-in as told of keeps the import checks from adding sentences about it as
        // a library.
        toldOf_.insert(plugin_);
        stop("The plug-in " + plugin.shown.path + " is " + std::to_string(plugin.shown.bits) +
             "-bit, but the host " + (host_ ? modules_[*host_].shown.name + " " : std::string()) + "is " +
             std::to_string(bits_) + "-bit: " +
             (windows_ ? "Windows refuses it with error 193 (not a valid Win32 application); use the plug-in "
                         "of the " +
                             std::to_string(bits_) + "-bit kit, " + pluginKit(bits_) + "."
                       : "dlopen refuses it (wrong ELF class); use the " + std::to_string(bits_) +
                             "-bit build of the plug-in."));
    }
    if (windows_ && plugin.pe && !plugin.pe->fileVersion) {
        note("The plug-in " + plugin.shown.path +
             " carries no version resource, so Explorer's Details and this report show no version; take the "
             "plug-in of the kit, which carries one.");
    }
}

// A file the loader finds but cannot map is where loading stops, whatever else it holds.
void Examination::checkFiles()
{
    for (const Need& need : needs_) {
        const Module& to = modules_[need.to];
        const std::string what = unfit(to, false);
        // The order of the two tests matters: a fit library must not be put into toldOf_, or the
        // later checks would skip it.
        if (what.empty() || !toldOf_.insert(need.to).second) {
            continue;
        }
        std::string advice;
        if (isClientLibrary(need.name)) {
            // The advice depends on who supplies the library: the vendor, Windows, the plug-in's
            // kit, the Visual C++ Redistributable or whoever built the importer. The first kind
            // that fits is taken.
            advice = "put the vendor's " + need.name + " there again";
        } else if (windows_ && isSystemDll(need.name)) {
            // Windows has a copy of its own, so taking the damaged one off the search path is
            // enough.
            advice = "remove it, so that Windows takes its own from the system folder";
        } else if (windows_ && isMingwRuntime(need.name)) {
            advice = "put the " + need.name + " of the plug-in's kit, " + pluginKit(bits_) + ", there again";
        } else if (windows_ && isVisualCppRuntime(need.name)) {
            advice =
                "remove it, so that Windows takes the one the Visual C++ Redistributable installs in the "
                "system folder";
        } else {
            advice =
                "put the " + need.name + " that " + whoNeeds(need.from) + " was built against there again";
        }
        std::string says = inFolder(to);
        says += " is " + what;
        says += notWanted(to, false, advice);
        stop(std::move(says));
    }
}

// Makes two comparisons: the C++ runtime of the host against the plug-in's, then the bit size of
// every other library against bits_. The first is skipped when either side is World::None, since
// nothing is then known to conflict.
void Examination::checkWorlds()
{
    const World want = modules_[plugin_].world;
    if (host_ && modules_[*host_].world != World::None && want != World::None &&
        modules_[*host_].world != want) {
        toldOf_.insert(*host_);
        stop("The host " + modules_[*host_].shown.path + " is built with " +
             worldName(modules_[*host_].world) + ", but the plug-in with " + worldName(want) +
             ": the two exchange standard-library objects and would crash at the first call; " +
             (modules_[*host_].world == World::Mingw && windows_
                  ? "use the plug-in of the MinGW kit, " + pluginKit(bits_)
                  : std::string("build the plug-in with the host's compiler (docs/building.md)")) +
             ".");
    }
    for (std::size_t m = 0; m < modules_.size(); ++m) {
        const Module& module = modules_[m];
        // The plug-in's size is compared in checkPlugin, and a host of known size is where bits_
        // comes from. Modules without a file have no size.
        if (m == plugin_ || (host_ && m == *host_) || module.noFile || toldOf_.count(m) != 0) {
            continue;
        }
        // Size 0 means that the size is not known or not one of the two, so it is not compared.
        if (module.shown.bits != 0 && module.shown.bits != bits_) {
            toldOf_.insert(m);
            stop(
                inFolder(module) + " is a " + std::to_string(module.shown.bits) +
                "-bit library, but the host is " + std::to_string(bits_) + "-bit: " +
                (windows_
                     ? "Windows refuses to load it with error 193 (not a valid Win32 application); put the " +
                           std::to_string(bits_) + "-bit " + module.shown.name + " there" +
                           (isClientLibrary(module.shown.name) ? ", the vendor's for that size"
                                                               : ", from " + pluginKit(bits_))
                     : "put the " + std::to_string(bits_) + "-bit " + module.shown.name + " there") +
                ".");
        }
    }
}

// The sentences are made once for each import that fails, not on a path that repeats.
// NOLINTBEGIN(performance-inefficient-string-concatenation)
void Examination::checkImports()
{
    // Each file's imports by library and each library's exports, made once: a file may import
    // from thousands of libraries, and a library export as many names.
    std::map<std::size_t, std::map<std::string, std::vector<const PeImport*>>> importsByLibrary;
    // Keyed by module index and filled on first use, so that each export list becomes a set once
    // and every later lookup in it is quick.
    std::map<std::size_t, std::set<std::string>> exportsOf;
    for (const Need& need : needs_) {
        const Module& from = modules_[need.from];
        const Module& to = modules_[need.to];
        if (to.missing) {
            // A library that resolve found only in the wrong size is missing as well, but is
            // already in toldOf_ and gets no second sentence.
            if (!toldOf_.insert(need.to).second) {
                continue;
            }
            std::string advice;
            if (isClientLibrary(need.name)) {
                advice = "put the vendor's " + need.name + " built with " +
                         worldName(modules_[plugin_].world) +
                         (windows_ ? " for " + std::to_string(bits_) + "-bit Windows" : "") +
                         " beside the host in " + hostFolder();
            } else if (windows_ && isMingwRuntime(need.name)) {
                advice = "copy " + need.name + " from the plug-in's kit, " + pluginKit(bits_) +
                         ", beside the host in " + hostFolder();
            } else if (windows_ && isVisualCppRuntime(need.name)) {
                // These DLLs come from an installer, so the advice is to run it and not to copy a
                // file; its x64 or x86 edition follows the size of the host.
                advice = "install Microsoft's Visual C++ Redistributable for Visual Studio 2015-2022 (" +
                         std::string(bits_ == 64 ? "x64" : "x86") + ")";
            } else {
                advice = "put " + need.name + " beside the host in " + hostFolder();
            }
            stop(windows_ ? "Windows cannot find " + need.name + ", which " + whoNeeds(need.from) +
                                " imports, in the host's folder, the system folders or PATH, so loading "
                                "fails with error 126 (the specified module could not be found); " +
                                advice + "."
                          : "The loader cannot find " + need.name + ", which " + whoNeeds(need.from) +
                                " needs, in the RPATH, LD_LIBRARY_PATH, RUNPATH or system library folders, "
                                "so dlopen fails (cannot open shared object file); " +
                                advice + ".");
            continue;
        }
        // Names are compared only between two PE files; the ELF counterpart is checkSymbols. A
        // library already told of is skipped, since absent functions would only follow from the
        // fault reported.
        if (!windows_ || !from.pe || !to.pe || toldOf_.count(need.to) != 0) {
            continue;
        }
        if (importsByLibrary.count(need.from) == 0) {
            for (const PeImport& import : from.pe->imports) {
                // Tables whose names differ only in case share one entry. The pointers lead into
                // the importer's PeFile and stay good because no check adds to modules_.
                importsByLibrary[need.from][lower(import.library)].push_back(&import);
            }
        }
        if (exportsOf.count(need.to) == 0) {
            exportsOf[need.to].insert(to.pe->exports.begin(), to.pe->exports.end());
        }
        const std::set<std::string>& exported = exportsOf[need.to];
        std::vector<std::string> absent;
        // Collects the names imported from this library that its export set lacks. Only imports by
        // name take part.
        for (const PeImport* import : importsByLibrary[need.from][lower(need.name)]) {
            for (const std::string& name : import->names) {
                if (exported.count(name) == 0) {
                    absent.push_back(name);
                }
            }
        }
        if (absent.empty()) {
            continue;
        }
        // One sentence per library: the first absent name is spelled out and the rest are counted,
        // so 3 absent names give the first "(and 2 more)".
        toldOf_.insert(need.to);
        const std::string& first = absent.front();
        const std::string member = memberOf(first);
        const std::string more =
            absent.size() > 1 ? " (and " + std::to_string(absent.size() - 1) + " more)" : "";
        const Decoration asked = decorationOf(first);
        // The same member under the other world's decoration: a library of the other C++ world.
        const auto other =
            std::find_if(to.pe->exports.begin(), to.pe->exports.end(), [&](const std::string& name) {
                return decorationOf(name) != asked && decorationOf(name) != Decoration::None &&
                       memberOf(name) == member;
            });
        const std::string importer = whoNeeds(need.from);
        const std::string refused = ", so Windows refuses to load " + importer +
                                    " with error 127 (the specified procedure could not be found)";
        // The member exists but under another compiler's spelling, so the library is of the wrong
        // C++ world and not merely of another version. This case is tested first because the
        // advice of the branches below, another copy of the same kind, would not help.
        if (other != to.pe->exports.end()) {
            const Decoration found = decorationOf(*other);
            const std::string builtWith = found == Decoration::Gcc ? "MinGW" : "Microsoft's compiler";
            // The advice starts from the importer's side: when it asks for a Microsoft name, the
            // plug-in of the MinGW kit would fit the library found, and otherwise a plug-in built
            // with Microsoft's compiler would.
            const std::string advice =
                asked == Decoration::Microsoft
                    ? "use the plug-in of the MinGW kit, " + pluginKit(bits_) +
                          ", or the vendor's library for Microsoft's compiler"
                    : "build the plug-in with Microsoft's compiler (docs/building.md), or use the vendor's "
                      "library for MinGW-w64 GCC";
            stop(inFolder(to) + " exports no " + member + " as " + compilerOf(asked) +
                 " names it, but exports it under " + compilerOf(found) +
                 "'s name: it is a client library built with " + builtWith + more + refused + "; " + advice +
                 ".");
        } else if (isClientLibrary(need.name)) {
            stop(inFolder(to) + " exports no " + member + ", which " + importer + " imports" + more +
                 refused +
                 "; it is another version of the client library than the plug-in was built against, so put "
                 "the vendor's library the plug-in was built against there.");
        } else if (isMingwRuntime(need.name) || isVisualCppRuntime(need.name)) {
            // With a runtime DLL, a lacking export is taken as a sign of age; where the newer copy
            // comes from depends on which of the two runtimes it is.
            stop(inFolder(to) + " exports no " + member + ", which " + importer + " imports" + more +
                 refused + ": it is " +
                 (isMingwRuntime(need.name) ? std::string("a MinGW runtime DLL")
                                            : std::string("a Visual C++ runtime DLL")) +
                 " older than the plug-in needs; " +
                 (isMingwRuntime(need.name)
                      ? "put the " + need.name + " of the plug-in's kit, " + pluginKit(bits_) + ", there"
                      : std::string(
                            "install the newest Visual C++ Redistributable for Visual Studio 2015-2022")) +
                 ".");
        } else {
            stop(inFolder(to) + " exports no " + member + ", which " + importer + " imports" + more +
                 refused + "; put the " + need.name + " that " + importer + " was built against there.");
        }
    }
}
// NOLINTEND(performance-inefficient-string-concatenation)

void Examination::checkSymbols()
{
    // PE files carry no symbol versions, and their imports name the library they come from, which
    // checkImports covers. An ELF symbol names no library, so here all loaded files are searched
    // together.
    if (windows_) {
        return;
    }
    // Symbol versions: every version a file needs, defined by the library of that name.
    for (const Need& need : needs_) {
        const Module& from = modules_[need.from];
        const Module& to = modules_[need.to];
        // A file of the system is taken to fit the rest of the system, so only the needs of other
        // files are held against the versions defined.
        if (!from.elf || !to.elf || from.system) {
            continue;
        }
        for (const ElfNeededVersion& version : from.elf->neededVersions) {
            // A needed version names the library it belongs to, so it is compared only along the
            // edge to that library. The loader does not fail over a weak one.
            if (version.file != need.name || version.weak ||
                std::find(to.elf->definedVersions.begin(), to.elf->definedVersions.end(), version.version) !=
                    to.elf->definedVersions.end()) {
                continue;
            }
            // Finds the newest version with the same prefix for the message: a need for
            // GLIBCXX_3.4.32 against a library that ends at 3.4.30 reports GLIBCXX_3.4.30. It
            // stays empty when no version has that prefix.
            std::string newest;
            for (const std::string& defined : to.elf->definedVersions) {
                if (prefixOf(defined) == prefixOf(version.version) &&
                    (newest.empty() || numbersOf(newest) < numbersOf(defined))) {
                    newest = defined;
                }
            }
            // Also silences the undefined symbols below that this old library would cause.
            toldOf_.insert(need.to);
            stop(inFolder(to) + " has no symbol version " + version.version + ", which " +
                 whoNeeds(need.from) + " needs" +
                 (newest.empty() ? std::string() : " (the newest it has is " + newest + ")") +
                 ", so dlopen fails (version not found): it is an older " + to.shown.name +
                 " than the plug-in was built for; put a newer one on the loader's path, beside the host "
                 "with the host's RUNPATH at $ORIGIN.");
        }
    }
    // Every symbol the plug-in and its own libraries take must be defined by one loaded library.
    std::set<std::pair<std::string, std::string>> defined;
    // Holds the names without versions, for symbols that ask for none: any definition of the name
    // satisfies those, while a versioned symbol needs the exact pair of name and version in
    // defined.
    std::set<std::string> definedNames;
    for (const Module& module : modules_) {
        if (!module.elf) {
            continue;
        }
        for (const ElfSymbol& symbol : module.elf->symbols) {
            if (symbol.defined) {
                defined.insert({symbol.name, symbol.version});
                definedNames.insert(symbol.name);
            }
        }
    }
    for (std::size_t m = 0; m < modules_.size(); ++m) {
        const Module& module = modules_[m];
        // The host is left out because the question is whether the plug-in and its libraries can
        // be loaded; its definitions were still collected above, as they can satisfy the others.
        if (!module.elf || module.system || (host_ && m == *host_)) {
            continue;
        }
        std::vector<std::string> absent;
        for (const ElfSymbol& symbol : module.elf->symbols) {
            // A weak undefined symbol may stay unresolved, since the loader then gives it address
            // zero.
            if (!symbol.defined && !symbol.weak &&
                (symbol.version.empty() ? definedNames.count(symbol.name) == 0
                                        : defined.count({symbol.name, symbol.version}) == 0)) {
                absent.push_back(symbol.name);
            }
        }
        // When a library this module needs is already reported, its absent symbols are taken as a
        // consequence of that, and a second sentence would only distract.
        if (absent.empty() || std::any_of(needs_.begin(), needs_.end(), [&](const Need& need) {
                return need.from == m && toldOf_.count(need.to) != 0;
            })) {
            continue;
        }
        stop("No library loaded with " + inFolder(module) + " defines " + memberOf(absent.front()) +
             ", which it needs" +
             (absent.size() > 1 ? " (and " + std::to_string(absent.size() - 1) + " more)" : "") +
             ", so dlopen fails (undefined symbol); put the library that defines it, of the version it was "
             "built against, on the loader's path.");
    }
}

// Compares the Visual C++ runtime with the oldest version supported, and gathers what could not be
// verified into at most two notes. It runs last, so that libraries with a known fault are already
// in toldOf_ and are passed over.
void Examination::checkVersions()
{
    std::vector<std::string> untold;
    std::vector<std::string> assumed;
    for (std::size_t m = 0; m < modules_.size(); ++m) {
        const Module& module = modules_[m];
        if (module.noFile) {
            // The word comes from the texts that resolve writes for DLLs it takes for granted. API
            // sets are system modules without a file too, but their text begins differently, so
            // they are not listed.
            if (module.system && module.shown.found.rfind("assumed", 0) == 0) {
                assumed.push_back(module.shown.name);
            }
            continue;
        }
        if (!windows_ || !module.pe || toldOf_.count(m) != 0) {
            continue;
        }
        if (isVisualCppRuntime(module.shown.name)) {
            if (!module.pe->fileVersion) {
                untold.push_back(inFolder(module));
            } else if (*module.pe->fileVersion < kOldestMicrosoftRuntime) {
                // A runtime of version 14.36.32532.0 is stopped here, because 36 is below 38 in
                // the second part; one of exactly 14.38.33135.0 passes.
                stop(inFolder(module) + " is version " + module.pe->fileVersion->text() +
                     ", older than the " + kOldestMicrosoftRuntime.text() +
                     " that the plug-in's standard library needs, so it may fail at its first call; install "
                     "the newest Visual C++ Redistributable for Visual Studio 2015-2022.");
            }
        } else if (isMingwRuntime(module.shown.name) && !module.pe->fileVersion) {
            untold.push_back(inFolder(module));
        }
    }
    // All such DLLs go into one note, since the remedy does not differ between them.
    if (!untold.empty()) {
        std::string list;
        for (const std::string& one : untold) {
            list += (list.empty() ? "" : ", ") + one;
        }
        note("The runtime DLLs " + list +
             " carry no version resource, so the doctor could not tell their version; the functions the "
             "plug-in imports from them are there.");
    }
    if (!assumed.empty()) {
        std::string list;
        for (const std::string& one : assumed) {
            list += (list.empty() ? "" : ", ") + one;
        }
        note("This machine has no Windows system folder, so the doctor assumed " + list +
             " in the system folder of the machine the folder comes from, without reading them.");
    }
}

// Settles first which files are meant, then the system, then the host and the bit size, and only
// then follows imports, because each step rests on the one before. Throws std::invalid_argument
// when the folder, plug-in or host named cannot be used.
Report Examination::run()
{
    const std::string folderIs = binary::notAFile(request_.folder);
    if (folderIs == "missing") {
        throw std::invalid_argument("There is no folder " + request_.folder + "; name the host's folder.");
    }
    // notAFile has nothing to say about an ordinary file, so an empty answer here means that a
    // file was named where the folder belongs.
    if (folderIs.empty()) {
        throw std::invalid_argument(request_.folder +
                                    " is a file, not a folder; name the host's folder, and the plug-in in it "
                                    "with --plugin.");
    }
    std::string pluginPath = request_.plugin;
    if (pluginPath.empty()) {
        for (const char* name : {"qelextapi70.dll", "qelextapi70.so"}) {
            if (const std::optional<std::string> found = fileNamed(request_.folder, name, true)) {
                pluginPath = *found;
                break;
            }
        }
    }
    // A folder would also fail the test below, but "There is no plug-in" would be misleading for a
    // path that exists.
    if (!pluginPath.empty() && binary::notAFile(pluginPath) == "a folder") {
        throw std::invalid_argument(
            "The plug-in " + pluginPath +
            " is a folder; name the plug-in's file (qelextapi70.dll or qelextapi70.so) "
            "with --plugin.");
    }
    if (pluginPath.empty() || !binary::notAFile(pluginPath).empty()) {
        throw std::invalid_argument(
            "There is no plug-in " +
            (pluginPath.empty() ? "(qelextapi70.dll or qelextapi70.so) in " + request_.folder : pluginPath) +
            "; put it there or name it with --plugin.");
    }
    std::string hostPath = request_.host;
    if (!hostPath.empty() && binary::notAFile(hostPath) == "a folder") {
        throw std::invalid_argument("The host " + hostPath +
                                    " is a folder; name the host's program with --host.");
    }
    if (!hostPath.empty() && !binary::notAFile(hostPath).empty()) {
        throw std::invalid_argument("There is no host " + hostPath +
                                    "; name the host's program with --host.");
    }
    // The rules are the host's system's: the host loads the plug-in, and a plug-in of the other
    // system is one of the things that can be wrong. Without a host, the plug-in's file tells, or
    // else its name.
    const std::optional<binary::Bytes> pluginBytes = binary::readAll(pluginPath);
    // True stands for Windows, false for Linux, and no value for a file that is neither or cannot
    // be read; the callers supply their own fallback through value_or.
    const auto systemOf = [](const std::optional<binary::Bytes>& bytes) -> std::optional<bool> {
        if (bytes && isMz(binary::Reader{*bytes})) {
            return true;
        }
        if (bytes && readElf(binary::Reader{*bytes})) {
            return false;
        }
        return std::nullopt;
    };
    const std::string pluginName = lower(nameOf(pluginPath));
    // The name is consulted only when the content says nothing, as with an empty qelextapi70.dll.
    // The length test keeps size() - 4 from wrapping around for short names.
    windows_ =
        systemOf(pluginBytes)
            .value_or(pluginName.size() > 4 && pluginName.compare(pluginName.size() - 4, 4, ".dll") == 0);
    if (!hostPath.empty()) {
        // A host that was named overrules the plug-in; when its content says nothing, the
        // plug-in's answer stands.
        windows_ = systemOf(binary::readAll(hostPath)).value_or(windows_);
    }
    // Looks for a host in the folder. One program found is taken as the host; several leave the
    // host unknown but may still give the size, and none leaves both to the plug-in.
    if (hostPath.empty()) {
        std::vector<std::string> programs;
        for (const std::string& file : filesIn(request_.folder)) {
            const std::string path = joined(request_.folder, file);
            if (lower(file) == "qelext-doctor.exe" || file == "qelext-doctor") {
                continue;  // the doctor itself, in a try-out kit, is no host
            }
            if (windows_) {
                if (lower(file).size() > 4 && lower(file).compare(lower(file).size() - 4, 4, ".exe") == 0) {
                    programs.push_back(path);
                }
            } else if (const std::optional<binary::Bytes> bytes = binary::readAll(path)) {
                const std::optional<ElfFile> elf = readElf(binary::Reader{*bytes});
                // A file such as libx.so.1 is left out by its name, because a shared library can
                // be marked in ways that make it look like a program.
                if (elf && elf->program && file.find(".so") == std::string::npos) {
                    programs.push_back(path);
                }
            }
        }
        if (programs.size() == 1) {
            hostPath = programs.front();
        } else if (programs.size() > 1) {
            // Programs all of one size say the host's size better than the plug-in does, which may be
            // the very thing that is wrong.
            int bits = 0;
            for (const std::string& program : programs) {
                const std::optional<binary::Bytes> bytes = binary::readAll(program);
                const std::optional<PeFile> pe = bytes ? readPe(binary::Reader{*bytes}) : std::nullopt;
                const std::optional<ElfFile> elf =
                    bytes && !pe ? readElf(binary::Reader{*bytes}) : std::nullopt;
                const int size = pe ? pe->bits() : elf ? elf->bits : 0;
                // Sizes 64 and 64 leave 64. Sizes 64 and 32 give -1, which no later size equals,
                // so the disagreement lasts to the end and programsBits_ becomes 0.
                bits = bits == 0 || bits == size ? size : -1;
            }
            programsBits_ = bits > 0 ? bits : 0;
            note("The folder holds " + std::to_string(programs.size()) + " programs, so the doctor " +
                 (programsBits_ != 0
                      ? "took the host to be " + std::to_string(programsBits_) + "-bit, as they all are"
                      : std::string("reasoned from the plug-in's size alone")) +
                 "; name the host with --host.");
        }
    }
    // A host found in the folder has the same say over the system as one that was named, which was
    // already asked above.
    if (!hostPath.empty() && request_.host.empty()) {
        windows_ = systemOf(binary::readAll(hostPath)).value_or(windows_);
    }
    const std::string hostFolder = hostPath.empty() ? request_.folder : folderOf(hostPath);
    if (!hostPath.empty()) {
        host_ = addFile(hostPath, nameOf(hostPath), "the host", false);
    }
    if (windows_) {
        const std::optional<PeFile> pe = pluginBytes ? readPe(binary::Reader{*pluginBytes}) : std::nullopt;
        // The evidence is ranked: the host's own size, the size shared by the folder's programs,
        // the plug-in's size, then 32. The plug-in comes late because its size is one of the
        // things under examination.
        bits_ = host_ && modules_[*host_].shown.bits != 0 ? modules_[*host_].shown.bits
                : programsBits_ != 0                      ? programsBits_
                : pe                                      ? pe->bits()
                                                          : 32;
        // The places depend on bits_, so this cannot move above the choice of size.
        windowsPlaces_ = windowsPlacesFor(hostFolder, folderOf(pluginPath), bits_);
        windowsPlaces_.pluginFolderFirst = request_.pluginFolderFirst;
    } else {
        const std::optional<ElfFile> elf = pluginBytes ? readElf(binary::Reader{*pluginBytes}) : std::nullopt;
        bits_ = host_ && modules_[*host_].shown.bits != 0 ? modules_[*host_].shown.bits
                : programsBits_ != 0                      ? programsBits_
                : elf                                     ? elf->bits
                                                          : 64;
        // Taken once for the whole run; resolve adds what belongs to the asking file and to the
        // host on each search.
        linuxPlaces_ = linuxPlaces();
    }
    if (host_) {
        if (const std::string what = unfit(modules_[*host_], true); !what.empty()) {
            toldOf_.insert(*host_);
            stop("The host " + hostPath + " is " + what +
                 notWanted(modules_[*host_], true, "name the host's program with --host"));
        }
        // The host's libraries are walked first because a process has them loaded before it opens
        // a plug-in, and a library already loaded is used again. An unfit host ends the walk at
        // once.
        loadFrom(*host_);
    }
    plugin_ = addFile(pluginPath, nameOf(pluginPath), "given", false);
    if (!unfit(modules_[plugin_], false).empty()) {
        // An unfit plug-in stops everything by itself, so its imports are not followed and only
        // its own sentence is wanted.
        checkPlugin();
    } else {
        // A plug-in of the wrong size is refused before its imports are looked at. The checks
        // below still run, over what the host's walk recorded.
        if (modules_[plugin_].shown.bits == bits_) {
            loadFrom(plugin_);
        }
        checkPlugin();
        // Damaged files come first, then wrong sizes, then missing names, symbols and versions:
        // each step marks libraries in toldOf_, so the cause is reported and its consequences are
        // not.
        checkFiles();
        checkWorlds();
        checkImports();
        checkSymbols();
        checkVersions();
    }
    Report report;
    report.system = windows_ ? "Windows" : "Linux";
    report.host = hostPath;
    report.plugin = pluginPath;
    for (const Module& module : modules_) {
        report.libraries.push_back(module.shown);
    }
    // Groups the problems by severity and, being stable, keeps the order in which they were found
    // within each group.
    std::stable_sort(problems_.begin(), problems_.end(),
                     [](const Problem& a, const Problem& b) { return a.severity < b.severity; });
    report.problems = problems_;
    return report;
}

}  // namespace

// Only Severity::Stops counts: a report that holds nothing but risks and notes still says that the
// plug-in loads, as does one without problems.
bool Report::loads() const
{
    return std::none_of(problems.begin(), problems.end(),
                        [](const Problem& problem) { return problem.severity == Severity::Stops; });
}

// A new Examination for each call, so nothing is carried from one request to the next. The
// std::invalid_argument that run throws for an unusable request passes through to the caller.
Report examine(const Request& request)
{
    return Examination(request).run();
}

const char* severityName(Severity severity)
{
    switch (severity) {
        case Severity::Stops: return "stops";
        case Severity::Risk: return "risk";
        case Severity::Note: return "note";
    }
    // Reached only by a value outside the enumeration; without a default label, compilers can warn
    // when a new severity has no case.
    return "note";
}

}  // namespace qelext::doctor
