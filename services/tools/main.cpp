// orb-services: the services sandbox as its own process.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "orb/services/Sandbox.h"

namespace {

void Usage() {
    std::cerr << "usage: orb-services [--port N] [--db PATH] [--config FILE] [--verbose]\n"
                 "  --port N       listen on 127.0.0.1:N (default: an ephemeral port)\n"
                 "  --db PATH      SQLite database file (default: orb-services.db; :memory: for none)\n"
                 "  --config FILE  JSON configuration (see services/README.md)\n"
                 "  --verbose      one line per request on stderr\n";
}

}  // namespace

// Exit codes: 0 after a signal stop or --help, 2 for bad arguments, 1 for an exception during
// setup or running.
int main(int argc, char** argv) {
    std::string port_text, db = "orb-services.db", config_path;
    bool verbose = false, db_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argument by advancing the loop's own i, so the loop doesn't see the
        // value as an option. An option in last place has no value and ends the process with 2.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            out = argv[++i];
        };
        if (a == "--port")
            value(port_text);
        else if (a == "--db") {
            value(db);
            db_given = true;
        } else if (a == "--config")
            value(config_path);
        else if (a == "--verbose")
            verbose = true;
        else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else {
            Usage();
            return 2;
        }
    }

    // Block the stop signals before any thread starts so that only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        orb::services::SandboxConfig config = config_path.empty()
                                                  ? orb::services::SandboxConfig::Default()
                                                  : orb::services::SandboxConfig::FromFile(config_path);
        if (!port_text.empty()) {
            char* end = nullptr;
            long p = std::strtol(port_text.c_str(), &end, 10);
            // *end must be the terminator, so "80x" is rejected. 0 is accepted, and an empty text
            // never gets here, leaving the configured port in place.
            if (!end || *end || p < 0 || p > 65535) {
                std::cerr << "orb-services: bad port " << port_text << "\n";
                return 2;
            }
            config.port = static_cast<int>(p);
        }
        // --db wins over the configuration. Without it, a configured ":memory:" is replaced by
        // orb-services.db and any other configured path is kept.
        if (db_given || config.db_path == ":memory:") config.db_path = db;
        if (verbose) config.log = [](const std::string& line) { std::cerr << line << std::endl; };

        orb::services::Sandbox sandbox(config);
        sandbox.Start();
        // Printed only once Start has returned, and flushed by endl so that a process reading
        // through a pipe gets the URL at once. Other messages here go to stderr.
        std::cout << sandbox.BaseUrl() << std::endl;

        int sig = 0;
        // Blocks the main thread until SIGINT or SIGTERM. One that arrived during startup is still
        // pending, so sigwait returns immediately and Stop still runs.
        sigwait(&stop_signals, &sig);
        sandbox.Stop();
        std::cerr << "orb-services: stopped (" << strsignal(sig) << ")" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "orb-services: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
