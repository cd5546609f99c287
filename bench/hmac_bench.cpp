// One HMAC-SHA-224 tag over a servo command datagram, ours against OpenSSL's in the same run.
// Ours starts from the keyed states its context prepared once, as the LAN link does; OpenSSL
// is measured three ways: one-shot, its context reused with the key set for every tag, and
// its context reused with the key kept (the same work as ours).
#include "config/lan_codec.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

const uint8_t kKey[16] = {0x3c, 0x91, 0x05, 0xee, 0x47, 0x20, 0xd8, 0x6b,
                          0x11, 0xfa, 0x02, 0x9d, 0x73, 0xc4, 0x5e, 0x88};

struct Command
{
    uint8_t bytes[kLanMaxDatagram] = {};
    HmacSha224Context key{};

    Command()
    {
        HmacSha224Init(sizeof kKey, kKey, &key);
        LanCommandRecord c{};
        c.type = kLanTypeServoCommand;
        c.subType = 1;
        c.servoRate = 1000;
        c.dac[0] = c.dac[1] = c.dac[2] = 2047;
        c.controlFlags = 0x08;
        c.sendTime = c.sendTimeAgain = 12.345;
        c.commandCounter = 1;
        PackCommandPacket(bytes, c, key);
    }
    const uint8_t* Body() const { return bytes + kLanTagSize; }
    static constexpr size_t kBody = kLanCommandSize - kLanTagSize;
};

void Ours(benchmark::State& state)
{
    Command command;
    uint8_t tag[kLanTagSize];
    for (auto _ : state)
    {
        HmacSha224Tag(command.key, command.Body(), Command::kBody, tag);
        benchmark::DoNotOptimize(tag);
        benchmark::ClobberMemory();
    }
}

// The one-shot call: looks the digest up and builds its contexts on every call.
void OpenSslOneShot(benchmark::State& state)
{
    Command command;
    uint8_t tag[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    for (auto _ : state)
    {
        HMAC(EVP_sha224(), kKey, sizeof kKey, command.Body(), Command::kBody, tag, &length);
        benchmark::DoNotOptimize(tag);
        benchmark::ClobberMemory();
    }
}

// The MAC fetched once and its context reused; the key is still set for every tag.
void OpenSslReusedContext(benchmark::State& state)
{
    Command command;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA224";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    uint8_t tag[EVP_MAX_MD_SIZE];
    size_t length = 0;
    for (auto _ : state)
    {
        EVP_MAC_init(context, kKey, sizeof kKey, params);
        EVP_MAC_update(context, command.Body(), Command::kBody);
        EVP_MAC_final(context, tag, &length, sizeof tag);
        benchmark::DoNotOptimize(tag);
        benchmark::ClobberMemory();
    }
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac);
}

// The context keyed once; each tag re-initialises it without a key, which restarts from the
// keyed states.
void OpenSslReusedKey(benchmark::State& state)
{
    Command command;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA224";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    EVP_MAC_init(context, kKey, sizeof kKey, params);
    uint8_t tag[EVP_MAX_MD_SIZE];
    size_t length = 0;
    for (auto _ : state)
    {
        EVP_MAC_init(context, nullptr, 0, nullptr);
        EVP_MAC_update(context, command.Body(), Command::kBody);
        EVP_MAC_final(context, tag, &length, sizeof tag);
        benchmark::DoNotOptimize(tag);
        benchmark::ClobberMemory();
    }
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac);
}

BENCHMARK(Ours);
BENCHMARK(OpenSslOneShot);
BENCHMARK(OpenSslReusedContext);
BENCHMARK(OpenSslReusedKey);

// Prints as usual and keeps each benchmark's time per tag for the ratios: the median when
// the run is repeated, else the one run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                singles[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Time(const std::string& name) const
    {
        if (auto m = medians.find(name); m != medians.end())
            return m->second;
        auto s = singles.find(name);
        return s != singles.end() ? s->second : 0.0;
    }
    std::map<std::string, double> medians;
    std::map<std::string, double> singles;
};

bool SameTags()
{
    Command command;
    uint8_t ours[kLanTagSize];
    HmacSha224Tag(command.key, command.Body(), Command::kBody, ours);
    uint8_t theirs[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_sha224(), kKey, sizeof kKey, command.Body(), Command::kBody, theirs, &length);
    return length == kLanTagSize && std::memcmp(ours, theirs, kLanTagSize) == 0 &&
           std::memcmp(ours, command.bytes, kLanTagSize) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!SameTags())
    {
        std::fprintf(stderr, "hmac_bench: the two implementations disagree\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Time("Ours");
    for (const char* name : {"OpenSslOneShot", "OpenSslReusedContext", "OpenSslReusedKey"})
        if (const double theirs = reporter.Time(name); ours > 0 && theirs > 0)
            std::printf("ours / %s = %.2f (%.0f ns against %.0f ns per tag)\n", name, ours / theirs,
                        ours, theirs);
    benchmark::Shutdown();
    return 0;
}
