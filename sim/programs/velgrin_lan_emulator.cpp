// velgrin-lan-emulator: an emulated network-attached device on a UDP port, until SIGINT or
// SIGTERM. See README, "LAN device emulator".
#include "platform/cnumber.h"
#include "sim/lan_device_emulator.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

// The exit status for a command line that cannot be used: an unknown option, a missing or bad
// value, a bad script or no key. A device that fails to start ends the program with 1 instead, so
// a calling script can tell the two apart; --help and a stop by signal give 0.
constexpr int kUsageError = 2;

// The stream is the caller's choice: stdout when help was asked for, stderr after an unknown
// option. The defaults and ranges in the text are written out by hand, so a change to the ones in
// main has to be made here too.
void Usage(FILE* out)
{
    std::fputs("usage: velgrin-lan-emulator (--key HEX | --key-file PATH) [options]\n"
               "  --key HEX          the device key, 32 hexadecimal digits\n"
               "  --key-file PATH    read the key from a file instead (keeps it out of the\n"
               "                     process list)\n"
               "  --bind ADDRESS     IPv4 address to listen on (default 127.0.0.1)\n"
               "  --port N           UDP port (default 63955; 0 lets the system choose)\n"
               "  --host-name NAME   the device's host name (default velgrin-emulator)\n"
               "  --model N          the arm of device model N (5 Kestal, 3 Tabrel, ...)\n"
               "  --revision N       the board revision, 0..15 (default 1)\n"
               "  --script PATH      play this virtual operator script (README, \"Simulated\n"
               "                     hardware\")\n"
               "  --fixed-port N     also answer pairing, poll and firmware on port N\n"
               "                     (default 63955)\n"
               "  --pairing-button   hold the pairing button down from the start\n"
               "  --mac TEXT         the MAC address the device reports\n"
               "faults:\n"
               "  --silence N        answer none of the first N commands\n"
               "  --wrong-key        sign statuses with another key\n"
               "  --wrong-type       send statuses with another type byte\n"
               "  --short BYTES      cut every status to BYTES bytes\n"
               "  --duplicate        send every status twice\n"
               "  --reorder          swap every two statuses\n"
               "  --replay           answer every command with the first status sent, as a\n"
               "                     captured status played back\n"
               "  --delay-us N       send every status N microseconds late\n"
               "  --jitter-us N      send each status up to N microseconds late\n"
               "  --drop-every N     leave every Nth command unanswered\n"
               "  --refuse-pairing   never hand over the key\n"
               "  --short-reply BYTES  answer pairing and poll with the first BYTES bytes of\n"
               "                     the reply, unsigned, as an older device does (28..193)\n"
               "  --flood N          send N short datagrams ahead of every pairing or poll\n"
               "                     reply\n"
               "  --oversized        send a datagram too long for any reply buffer ahead of\n"
               "                     every pairing or poll reply\n",
               out);
}

// Takes either letter case and returns -1 for any other character, which ParseKey relies on to
// spot a bad digit. For example, 'b' gives 1 + 10 = 11.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Takes the text by value so that it can trim its own copy. The key is filled in as the digits are
// read, so a bad digit halfway leaves the earlier bytes changed; the key counts only when this
// returns true.
bool ParseKey(std::string text, uint8_t key[16])
{
    // A key file usually ends in a newline, which must not count towards the 32 digits. Only the
    // end is trimmed: a leading blank makes the key invalid.
    while (!text.empty() && std::strchr(" \t\r\n", text.back()))
        text.pop_back();
    // The exact length also keeps the index 2 * i + 1, at most 31, inside the text.
    if (text.size() != 32)
        return false;
    for (int i = 0; i < 16; ++i)
    {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // The first digit of a pair is the high half: "a7" gives 10 * 16 + 7 = 167.
        key[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// Accepts the text only when it is a number from its first character to its last and lies in
// low..high, both included. *value is written even when the result is false, so callers must check
// the result first.
bool ParseCount(const char* text, long long low, long long high, long long* value)
{
    const char* end = nullptr;
    *value = platform::ParseLeadingInt64(text, &end);
    // end == text means that no number was read, as with an empty text; a character left at end
    // rejects input such as "12x".
    return end != text && *end == '\0' && *value >= low && *value <= high;
}

} // namespace

int main(int argc, char** argv)
{
    sim::LanEmulatorOptions options;
    // The options' own default of 0 would let the system pick a port; the program starts from a
    // known one so that a client can be set up in advance. --port and --fixed-port each change
    // only their own field.
    options.port = 63955;
    options.config.fixedPort = 63955;
    bool haveKey = false;

    for (int i = 1; i < argc; ++i)
    {
        // A copy of the option's name, which the error messages below still need after value() has
        // moved i on to the operand.
        const std::string arg = argv[i];
        // Takes the next argument as the operand, even one that begins with "--", and advances i
        // so that the loop does not read it again as an option. Each call consumes one argument,
        // so a branch must call it just once.
        auto value = [&]() -> const char*
        {
            if (i + 1 >= argc)
            {
                std::fprintf(stderr, "velgrin-lan-emulator: %s needs a value\n", arg.c_str());
                std::exit(kUsageError);
            }
            return argv[++i];
        };
        // Returns only a number within the limits, otherwise it ends the program. The callers'
        // narrowing casts depend on those limits: 0..65535 fits the uint16_t of a port, 0..15 the
        // uint8_t of the revision.
        auto count = [&](long long low, long long high)
        {
            const char* text = value();
            long long n = 0;
            if (!ParseCount(text, low, high, &n))
            {
                std::fprintf(stderr, "velgrin-lan-emulator: %s takes a number from %lld to %lld\n",
                             arg.c_str(), low, high);
                std::exit(kUsageError);
            }
            return n;
        };

        if (arg == "--help" || arg == "-h")
        {
            Usage(stdout);
            return 0;
        }
        else if (arg == "--key")
        {
            haveKey = ParseKey(value(), options.key);
            if (!haveKey)
            {
                std::fputs("velgrin-lan-emulator: the key must be 32 hexadecimal digits\n", stderr);
                return kUsageError;
            }
        }
        else if (arg == "--key-file")
        {
            const char* path = value();
            std::ifstream file(path);
            if (file.is_open())
            {
                // The extra parentheses around the first iterator keep this from being parsed as
                // the declaration of a function named text.
                const std::string text((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
                haveKey = ParseKey(text, options.key);
            }
            if (!haveKey)
            {
                std::fprintf(stderr,
                             "velgrin-lan-emulator: %s must hold the key as 32 hexadecimal "
                             "digits\n",
                             path);
                return kUsageError;
            }
        }
        else if (arg == "--bind")
            options.bindAddress = value();
        else if (arg == "--port")
            options.port = static_cast<uint16_t>(count(0, 65535));
        else if (arg == "--host-name")
            options.hostName = value();
        else if (arg == "--fixed-port")
            options.config.fixedPort = static_cast<uint16_t>(count(0, 65535));
        else if (arg == "--pairing-button")
            options.config.pairingButtonDown = true;
        else if (arg == "--mac")
            options.config.identity.macAddress = value();
        else if (arg == "--refuse-pairing")
            options.config.faults.refusePairing = true;
        else if (arg == "--short-reply")
            options.config.faults.shortUnsignedReply = static_cast<int>(count(28, 193));
        else if (arg == "--flood")
            options.config.faults.floodDatagrams = static_cast<int>(count(0, 100'000));
        else if (arg == "--oversized")
            options.config.faults.oversizedDatagram = true;
        else if (arg == "--silence")
            options.faults.silentPeriods = static_cast<int>(count(0, 1'000'000'000));
        else if (arg == "--wrong-key")
            options.faults.wrongKey = true;
        else if (arg == "--wrong-type")
            options.faults.wrongType = true;
        else if (arg == "--short")
            options.faults.shortLength = static_cast<int>(count(1, kLanStatusSize));
        else if (arg == "--duplicate")
            options.faults.duplicate = true;
        else if (arg == "--reorder")
            options.faults.reorder = true;
        else if (arg == "--replay")
            options.faults.replay = true;
        else if (arg == "--delay-us")
            options.faults.delayMicroseconds = static_cast<int>(count(0, 10'000'000));
        else if (arg == "--jitter-us")
            options.clock.jitterMicroseconds = static_cast<int>(count(0, 1'000'000));
        else if (arg == "--drop-every")
            options.clock.dropEvery = static_cast<uint32_t>(count(0, 1'000'000'000));
        else if (arg == "--model")
            options.model = static_cast<int>(count(1, 8));
        else if (arg == "--revision")
            options.revision = static_cast<uint8_t>(count(0, 15));
        else if (arg == "--script")
        {
            std::string error;
            if (!sim::ReadOperatorScript(value(), options.script, error))
            {
                std::fprintf(stderr, "velgrin-lan-emulator: %s\n", error.c_str());
                return kUsageError;
            }
        }
        else
        {
            std::fprintf(stderr, "velgrin-lan-emulator: unknown option %s\n", arg.c_str());
            Usage(stderr);
            return kUsageError;
        }
    }
    // Checked only after the loop, so the key may stand anywhere among the options and --help
    // works without one.
    if (!haveKey)
    {
        // No built-in key: a device answers only the PC that holds its own.
        std::fputs("velgrin-lan-emulator: give the device key with --key or --key-file\n", stderr);
        return kUsageError;
    }

    // The serving thread inherits the blocked signals; the main thread waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Has to come before Start creates the thread, since a thread takes over the mask of its
    // creator. A signal that arrives before sigwait stays pending and is picked up there, instead
    // of killing the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    sim::LanDeviceEmulator emulator(options);
    if (!emulator.Start())
    {
        std::fprintf(stderr, "velgrin-lan-emulator: %s\n", emulator.Error().c_str());
        return 1;
    }
    std::printf("velgrin-lan-emulator: listening on %s:%u as %s\n", options.bindAddress.c_str(),
                static_cast<unsigned>(emulator.Port()), options.hostName.c_str());
    // Output to a pipe or file is buffered in blocks; without the flush, a program waiting for
    // this line to learn the port might not see it until the emulator exits.
    std::fflush(stdout);

    int signal = 0;
    sigwait(&signals, &signal);
    // Stopping first ends the serving thread, so the counts read next are final.
    emulator.Stop();
    const sim::LanEmulatorStats stats = emulator.Stats();
    std::printf("velgrin-lan-emulator: %llu commands, %llu rejected, %llu statuses sent\n",
                static_cast<unsigned long long>(stats.commands),
                static_cast<unsigned long long>(stats.rejected),
                static_cast<unsigned long long>(stats.statusesSent));
    return 0;
}
