// The stores the benchmarks run on, made by tvx-store generate, and the schematics they query.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// generate adds 73 objects for every 10 projects.
inline std::size_t projectsFor(std::size_t objects)
{
    return (objects * 10 + 72) / 73;
}

struct BenchStore {
    std::string path;
    std::string key;
};

inline void runTool(const std::string& arguments)
{
    const std::string command = std::string("'") + QELEXT_STORE_TOOL + "' " + arguments;
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("Failed: " + command);
    }
}

// The store of that size, made by tvx-store generate on first use and kept for later runs.
inline const BenchStore& storeOf(std::size_t objects)
{
    static std::map<std::size_t, BenchStore> stores;
    auto found = stores.find(objects);
    if (found != stores.end()) {
        return found->second;
    }
    const std::filesystem::path folder = QELEXT_BENCH_STORES;
    std::filesystem::create_directories(folder);
    const std::string path = (folder / ("store-" + std::to_string(objects) + ".db")).string();
    const std::string keyFile = path + ".key";
    if (!std::filesystem::exists(keyFile)) {
        std::filesystem::remove(path);
        runTool("--store '" + path + "' init >/dev/null");
        runTool("--store '" + path + "' generate --projects " + std::to_string(projectsFor(objects)) +
                " >/dev/null");
        runTool("--store '" + path + "' new-session > '" + keyFile + "'");
    }
    std::ifstream in(keyFile);
    BenchStore store{path, ""};
    std::getline(in, store.key);
    return stores.emplace(objects, store).first->second;
}

// Schematics drawn at random from the whole store. Each variant of a pair walks a sequence of its
// own: on a shared one, whichever ran second would find the other's pages in the cache.
inline std::vector<std::string> randomSchematics(std::size_t objects, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> project(1, projectsFor(objects));
    std::uniform_int_distribution<int> sheet(1, 4);
    std::vector<std::string> schematics;
    for (int i = 0; i < 4096; ++i) {
        schematics.push_back("SCH-" + std::to_string(project(random)) + "-" + std::to_string(sheet(random)));
    }
    return schematics;
}

// generate gives odd projects actuals, except 7, 17, 27, ... (two PCB objects) and 5, 15, 25, ...
// (two EXP objects); even ones none.
inline bool hasActuals(const std::string& schematic)
{
    const std::size_t project = std::stoul(schematic.substr(4, schematic.rfind('-') - 4));
    return project % 2 == 1 && project % 10 != 7 && project % 10 != 5;
}

// One variant of the layout query, each call on the next schematic of its own walk.
class RandomWalk {
public:
    RandomWalk(std::size_t objects, unsigned seed) : schematics_(randomSchematics(objects, seed)) {}
    const std::string& next() { return schematics_[next_++ % schematics_.size()]; }

private:
    std::vector<std::string> schematics_;
    std::size_t next_ = 0;
};

}  // namespace bench
