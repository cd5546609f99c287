// Answers multicast-DNS questions for one "_evelgrin._udp.local" service until SIGINT or
// SIGTERM. For trying discovery by hand and for the tests; never run it in a namespace
// shared with other hosts unless that is intended.
#include "sim/mdns_responder.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

void Usage()
{
    std::fprintf(stderr,
                 "usage: velgrin-mdns-responder --instance NAME --host HOST.local --port N\n"
                 "         --address A.B.C.D [--interface A.B.C.D] [--variant NAME]\n"
                 "         [--txt KEY=VALUE]... [--delay-ms N]\n"
                 "variants:");
    for (auto v : sim::AllMdnsVariants())
        std::fprintf(stderr, " %s", sim::MdnsVariantName(v));
    std::fprintf(stderr, "\n");
}

bool ParseAddress(const char* text, uint32_t& out)
{
    in_addr a{};
    if (::inet_pton(AF_INET, text, &a) != 1)
        return false;
    out = ntohl(a.s_addr);
    return true;
}

bool ParseInt(const char* text, long min, long max, long& out)
{
    char* end = nullptr;
    // strtol reports overflow only through errno and does not clear it on success, so a stale
    // value would make a good number fail. The end pointer then refuses empty text and trailing
    // characters such as 80x.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    sim::MdnsService service;
    sim::MdnsResponder::Options options;
    bool haveAddress = false;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        // Each option takes a value, so a name in last place is a usage error; past this check the
        // loop moves two arguments at a time.
        if (i + 1 >= argc)
        {
            Usage();
            return 2;
        }
        const char* value = argv[++i];
        long n = 0;
        if (arg == "--instance")
            service.instance = value;
        else if (arg == "--host")
            service.host = value;
        else if (arg == "--port" && ParseInt(value, 1, 65535, n))
            service.port = static_cast<uint16_t>(n);
        else if (arg == "--address" && ParseAddress(value, service.address))
            haveAddress = true;
        else if (arg == "--interface" && ParseAddress(value, options.interfaceAddress))
        {
        }
        else if (arg == "--variant" && sim::ParseMdnsVariant(value, options.variant))
        {
        }
        else if (arg == "--txt")
            service.txt.emplace_back(value);
        else if (arg == "--delay-ms" && ParseInt(value, 0, 10000, n))
            options.replyDelayMs = static_cast<int>(n);
        else
        {
            // Parsing is part of the option's condition, so a known option with a refused value
            // also lands here: --port 70000 fails the range test and matches no later branch.
            std::fprintf(stderr, "velgrin-mdns-responder: bad argument %s %s\n", arg.c_str(),
                         value);
            Usage();
            return 2;
        }
    }
    if (service.instance.empty() || service.host.empty() || service.port == 0 || !haveAddress)
    {
        Usage();
        return 2;
    }

    // Block the stop signals before the serving thread starts, then wait for one here.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // A new thread inherits this mask, so a stop signal stays pending until sigwait takes it
    // instead of ending the process before Stop runs.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    sim::MdnsResponder responder(service, options);
    std::string error;
    if (!responder.Start(&error))
    {
        std::fprintf(stderr, "velgrin-mdns-responder: %s\n", error.c_str());
        return 1;
    }
    std::printf("velgrin-mdns-responder: answering for %s (%s)\n", service.InstanceName().c_str(),
                sim::MdnsVariantName(options.variant));
    // Output to a pipe is block-buffered and sigwait may block for long; without the flush a
    // waiting parent would not see this line yet.
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    responder.Stop();
    std::printf("velgrin-mdns-responder: %d answers sent\n", responder.AnswersSent());
    return 0;
}
