// The thread pool behind signing and checking: every item once, failures
// carried back to the caller, progress on the calling thread.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "parallel.h"
#include "signer.h"
#include "test_support.h"

namespace {

TEST(ParallelForTest, RunsEveryItemOnceForAnyThreadCount) {
    for (std::size_t total : {0u, 1u, 7u, 8u, 9u, 1000u}) {
        for (unsigned threads : {0u, 1u, 2u, 7u, 64u}) {
            for (bool with_progress : {false, true}) {
                SCOPED_TRACE(::testing::Message() << total << " items, " << threads
                                                  << " threads, progress " << with_progress);
                std::vector<std::atomic<int>> runs(total);
                kxsign::ThreadOptions how{threads, {}};
                std::size_t last = 0;
                const std::thread::id caller = std::this_thread::get_id();
                bool on_caller = true;
                if (with_progress) {
                    how.progress = [&](std::size_t done, std::size_t all) {
                        on_caller = on_caller && std::this_thread::get_id() == caller;
                        EXPECT_EQ(all, total);
                        last = done;
                    };
                }
                kxsign::ParallelFor(total, how, [&](std::size_t i) { runs.at(i)++; });
                for (std::size_t i = 0; i < total; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
                EXPECT_TRUE(on_caller);
                if (with_progress) {
                    EXPECT_EQ(last, total);
                }
            }
        }
    }
}

// Set by the thread-local destructor of the thread that failed: once that
// thread has left the pool's work, and before it is joined.
std::atomic<bool> g_failed_thread_ended{false};

// Its destructor reads nothing of the object: with mingw-w64's emulated TLS
// the object's storage is freed before the destructor runs (one that
// followed a pointer member wrote through freed memory under Wine).
struct ThreadEnd {
    ~ThreadEnd() { g_failed_thread_ended.store(true); }
};

TEST(ParallelForTest, AFailureStopsTheWorkAndReachesTheCaller) {
    for (unsigned threads : {1u, 2u, 7u, 64u}) {
        for (bool with_progress : {false, true}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, progress " << with_progress);
            const std::size_t total = 5000;
            std::vector<std::atomic<int>> runs(total);
            kxsign::ThreadOptions how{threads, {}};
            bool finished = false;
            if (with_progress) how.progress = [&](std::size_t done, std::size_t all) {
                finished = finished || done == all;
            };
            // With progress every item runs on a pool thread. Then each
            // item past the failing one waits until the thread that failed
            // has ended, so that the failure is known to all: from then on
            // no other item may start, not even the rest of a run a worker
            // holds. Item 100 fails once another worker waits.
            g_failed_thread_ended.store(false);
            std::atomic<bool> waiting{false};
            try {
                kxsign::ParallelFor(total, how, [&](std::size_t i) {
                    runs.at(i)++;
                    if (i == 100) {
                        if (with_progress) {
                            while (threads > 1 && !waiting.load()) std::this_thread::yield();
                            thread_local ThreadEnd end;
                            (void)end;
                        }
                        throw std::runtime_error("item 100");
                    }
                    while (with_progress && i > 100 && !g_failed_thread_ended.load()) {
                        waiting.store(true);
                        std::this_thread::yield();
                    }
                });
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "item 100");
            }
            EXPECT_FALSE(finished);  // a failed run is not reported as done
            for (std::size_t i = 0; i < total; ++i) EXPECT_LE(runs[i].load(), 1) << i;
            EXPECT_EQ(runs[100].load(), 1);
            // The items of the run that failed after item 100 never start.
            EXPECT_EQ(runs[101].load(), 0);
            if (with_progress) {
                // Past the failure only the items that were waiting ran: at
                // most one for each other worker.
                std::size_t after = 0;
                for (std::size_t i = 101; i < total; ++i) after += runs[i].load() != 0;
                EXPECT_LT(after, threads);
            }
        }
    }
}

TEST(ParallelForTest, AValueThatCannotBeSignedStopsTheSigning) {
    kxsign::PrepareCrypto();
    rsa_key key;
    std::string error;
    ASSERT_TRUE(kxsign::LoadPrivateKey(kxtest::DataPath("vectors/test-private.der"), key, error))
        << error;
    // An empty value cannot be signed (it never verifies).
    std::vector<std::u16string> texts(400, u"v");
    texts[150].clear();
    const std::vector<std::u16string_view> values(texts.begin(), texts.end());
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        std::vector<std::string> signatures;
        std::size_t failed = values.size();
        EXPECT_FALSE(kxsign::SignValues(key, values, {threads, {}}, signatures, failed));
        EXPECT_EQ(failed, 150u);
        EXPECT_EQ(signatures[0], kxsign::SignValue(key, u"v"));
        if (threads == 1) {
            // One thread goes in order: nothing past the failure is signed.
            for (std::size_t i = 151; i < values.size(); ++i) {
                EXPECT_TRUE(signatures[i].empty()) << "value " << i << " signed after the failure";
            }
        }
    }
    rsa_free(&key);
}

}  // namespace
