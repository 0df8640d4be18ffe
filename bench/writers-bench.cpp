// writers-bench --writers N [--readers R] [--seconds S] [--folder F]
// Many writers checking in at once on one store file, each with its own session and object, and
// readers asking meanwhile: how many durable check-ins per second, how long each one waited (p50,
// p99, worst), how evenly the writers were served (fewest and most check-ins of one writer), and
// how long a reader's search took while they ran. Every check-in must succeed and be in the store
// afterwards; one line of JSON per run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Store.h"
#include "TVXExtAPI.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int writers = 1;
    int readers = 0;
    double seconds = 5;
    std::filesystem::path folder = std::filesystem::temp_directory_path();
};

// Takes the arguments in pairs of name and value, so a repeated option keeps its last value and
// one not given keeps its default. std::stoi and std::stod throw on text that starts with no
// number; like the exceptions thrown here, that ends in main's handler with exit status 2.
Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--writers") {
            options.writers = std::stoi(value);
        } else if (name == "--readers") {
            options.readers = std::stoi(value);
        } else if (name == "--seconds") {
            options.seconds = std::stod(value);
        } else if (name == "--folder") {
            options.folder = value;
        } else {
            throw std::invalid_argument("Unknown option " + name +
                                        "; use --writers, --readers, --seconds, --folder.");
        }
    }
    // The report needs at least one writer: with none, fewest would stay at SIZE_MAX and the mean
    // would divide by zero. The readers need one too, since they search for SCH-0.
    if (options.writers < 1 || options.readers < 0 || options.seconds <= 0) {
        throw std::invalid_argument("--writers must be at least 1, --readers at least 0, --seconds above 0.");
    }
    return options;
}

// Sorts its own copy and picks the value at index share times count, rounded down, without
// interpolating. Of 50 values, share 0.5 gives index 25 and 0.99 gives 49; share 1.0 would give
// 50, one past the end, so the index is held at 49, the largest value. An empty list, as with no
// readers, gives 0.
double percentile(std::vector<double> values, double share)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = parse(argc, argv);
        const std::filesystem::path store =
            options.folder / ("writers-bench-" + std::to_string(::getpid()) + ".db");
        // Declared outside the block because the threads attach with it after the setup's own
        // Database object is gone.
        std::string key;
        {
            tvxstore::Database db(store.string(), tvxstore::Database::Open::Create);
            tvxstore::transaction(db, [&] {
                tvxstore::addObject(db, {"PRJ", "", "Project", "PRJ"});
                tvxstore::addObject(db, {"CON", "PRJ", "Schematics", "SCC"});
                // These ids must match the ones the writer threads build from the same w, and
                // SCH-0 the one the readers search for.
                for (int w = 0; w < options.writers; ++w) {
                    tvxstore::addObject(db, {"SCH-" + std::to_string(w), "CON", "Sheet", "SCH"});
                }
            });
            key = tvxstore::addSession(db, "writers-bench");
        }
        // Set before the first thread starts: setenv must not run while another thread may be
        // reading the environment.
        setenv("TVX_STORE", store.c_str(), 1);

        std::atomic<bool> go{false};
        std::atomic<bool> stop{false};
        std::atomic<int> failures{0};
        // One inner vector per thread, sized up front. Each thread appends only to its own and
        // main reads them after the joins, so no lock is needed that would disturb the timings.
        std::vector<std::vector<double>> waits(static_cast<std::size_t>(options.writers));
        std::vector<std::vector<double>> reads(static_cast<std::size_t>(options.readers));
        std::vector<std::thread> threads;
        for (int w = 0; w < options.writers; ++w) {
            // w is copied because the loop goes on changing it; the rest is shared by reference
            // and stays valid because the threads are joined before those locals go out of scope.
            threads.emplace_back([&, w] {
                TVXExtAPI::Session session;
                const TVXExtAPI::Result attached = session.attach(key);
                // A result that converts to false but carries status 1000 still lets the writer go
                // on. After any other failure it leaves with an empty list, so fewest becomes 0
                // and the run ends with status 1.
                if (!attached && attached.status != 1000) {
                    ++failures;
                    return;
                }
                const std::string object = "SCH-" + std::to_string(w);
                // Holds the writers that are ready early until every thread has been created, so
                // that none gets a head start in the counts.
                while (!go) {
                    std::this_thread::yield();
                }
                // stop is looked at only between calls, so a check-in under way when time runs out
                // is finished, timed and counted.
                while (!stop) {
                    const auto start = Clock::now();
                    if (!session.checkIn(object, false, TVXExtAPI::Session::CIVERSION_RUP, "bench", {})) {
                        ++failures;
                    }
                    waits[static_cast<std::size_t>(w)].push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                }
            });
        }
        for (int r = 0; r < options.readers; ++r) {
            threads.emplace_back([&, r] {
                TVXExtAPI::Session session;
                session.attach(key);
                while (!go) {
                    std::this_thread::yield();
                }
                while (!stop) {
                    // Must be new in each round: search appends, so a reused vector would hold two
                    // rows the second time and fail the test for exactly one.
                    std::vector<TVXExtAPI::SearchResultRow> rows;
                    const auto start = Clock::now();
                    if (!session.search({"parent_id"}, {TVXExtAPI::Restriction("obj_id", "SCH-0", false)},
                                        rows) ||
                        rows.size() != 1) {
                        ++failures;
                    }
                    reads[static_cast<std::size_t>(r)].push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                    // The pause comes after the time is taken, so it spaces the searches out
                    // without adding to their measured duration.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        const auto started = Clock::now();
        go = true;
        std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
        stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Taken after the joins because the last calls overrun the requested time: if 5 seconds
        // were asked and the last check-in ends 0.2 seconds late, the rate is worked out over
        // about 5.2.
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

        std::vector<double> all;
        std::size_t fewest = SIZE_MAX;
        std::size_t most = 0;
        for (const auto& writer : waits) {
            all.insert(all.end(), writer.begin(), writer.end());
            fewest = std::min(fewest, writer.size());
            most = std::max(most, writer.size());
        }
        std::vector<double> allReads;
        for (const auto& reader : reads) {
            allReads.insert(allReads.end(), reader.begin(), reader.end());
        }
        // Every acknowledged check-in is in the store.
        std::size_t stored = 0;
        {
            // Counted through a newly opened Database once the writers have finished. The block
            // ends its life before the files are removed.
            tvxstore::Database db(store.string(), tvxstore::Database::Open::Existing);
            auto& count = db.prepare("SELECT COUNT(*) FROM checkins");
            count.step();
            stored = static_cast<std::size_t>(count.integer(0));
        }
        // SQLite may keep a write-ahead log and a shared-memory file beside the database. Removing
        // one that does not exist is no error.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(store.string() + suffix);
        }
        const double mean = static_cast<double>(all.size()) / options.writers;
        std::cout << "{\"writers\": " << options.writers << ", \"readers\": " << options.readers
                  << ", \"seconds\": " << elapsed << ", \"checkins\": " << all.size()
                  << ", \"checkins_per_second\": " << static_cast<double>(all.size()) / elapsed
                  << ", \"wait_p50_ms\": " << percentile(all, 0.5)
                  << ", \"wait_p99_ms\": " << percentile(all, 0.99)
                  << ", \"wait_max_ms\": " << percentile(all, 1.0) << ", \"fewest_per_writer\": " << fewest
                  << ", \"most_per_writer\": " << most << ", \"mean_per_writer\": " << mean
                  << ", \"read_p99_ms\": " << percentile(allReads, 0.99)
                  << ", \"read_max_ms\": " << percentile(allReads, 1.0) << ", \"failures\": " << failures
                  << ", \"stored\": " << stored << "}\n";
        // Both tests are needed: a failed search, or a writer that could not attach, leaves the
        // two check-in counts equal and shows only in failures.
        if (failures != 0 || stored != all.size()) {
            std::cerr << "writers-bench: " << failures << " calls failed, " << stored << " of " << all.size()
                      << " check-ins are in the store.\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 2;
    }
}
