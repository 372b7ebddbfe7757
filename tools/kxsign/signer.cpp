#include "signer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "profile/signature.h"
#include "profile/table_grammar.h"

namespace kxsign {

void PrepareCrypto() { kx::RegisterCrypto(); }

std::string SignValue(rsa_key& key, std::u16string_view value) {
    const std::vector<unsigned char> message = kx::SignedBytes(value);
    if (message.empty()) return {};
    return SignMessage(key, message);
}

std::string SignMessage(rsa_key& key, const std::vector<unsigned char>& message) {
    unsigned char signature[kModulusBits / 8];
    unsigned long size = sizeof signature;
    // With salt length 0 no random bytes are drawn, but the call still wants
    // a valid source to be named.
    prng_state unused{};
    // LibTomCrypt wants a message address even for no bytes.
    static const unsigned char kNoBytes = 0;
    const unsigned char* in = message.empty() ? &kNoBytes : message.data();
    if (rsa_sign_hash_ex(in, static_cast<unsigned long>(message.size()),
                         signature, &size, LTC_PKCS_1_PSS, &unused, find_prng("sprng"),
                         find_hash("sha1"), 0, &key) != CRYPT_OK ||
        size != sizeof signature) {
        return {};
    }
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * size);
    for (unsigned long i = 0; i < size; ++i) {
        hex += kDigits[signature[i] >> 4];
        hex += kDigits[signature[i] & 0x0F];
    }
    return hex;
}

bool SignValues(rsa_key& key, const std::vector<std::u16string_view>& values,
                const SigningOptions& options, std::vector<std::string>& signatures,
                std::size_t& failed) {
    const std::size_t total = values.size();
    signatures.assign(total, std::string());
    unsigned threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
    threads = static_cast<unsigned>(std::min<std::size_t>(std::max(threads, 1u), std::max<std::size_t>(total, 1)));
    // Workers take small runs of values in turn; the key is only read.
    constexpr std::size_t kRun = 8;
    std::atomic<std::size_t> next{0}, done{0};
    auto sign_runs = [&] {
        for (;;) {
            const std::size_t from = next.fetch_add(kRun);
            if (from >= total) break;
            const std::size_t to = std::min(total, from + kRun);
            for (std::size_t i = from; i < to; ++i) {
                try {
                    signatures[i] = SignValue(key, values[i]);
                } catch (const std::exception&) {
                    signatures[i].clear();  // reported below as not signed
                }
            }
            done.fetch_add(to - from);
        }
    };
    // With progress to report, the calling thread only reports.
    const unsigned pooled = options.progress ? threads : threads - 1;
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = pooled;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < pooled; ++t) {
        pool.emplace_back([&] {
            sign_runs();
            std::lock_guard<std::mutex> lock(mutex);
            if (--running == 0) finished.notify_all();
        });
    }
    if (!options.progress) {
        sign_runs();
    } else {
        std::unique_lock<std::mutex> lock(mutex);
        while (!finished.wait_for(lock, std::chrono::milliseconds(100),
                                  [&] { return running == 0; })) {
            lock.unlock();
            options.progress(done.load(), total);
            lock.lock();
        }
    }
    for (std::thread& t : pool) t.join();
    if (options.progress) options.progress(total, total);
    for (std::size_t i = 0; i < total; ++i) {
        if (signatures[i].empty()) {
            failed = i;
            return false;
        }
    }
    return true;
}

}  // namespace kxsign
