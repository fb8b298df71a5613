// qelvo-service: the registered services, like the platform's `service` tool.
//   qelvo-service list                    one line per service: its name
//   qelvo-service check NAME              "Service NAME: found" or "...: not found" (exit 1)
//   qelvo-service wait [NAME] --timeout S until the manager answers (and NAME is registered)
// Exit status 2 when no service manager answers (list, check) or for a bad argument.
#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "qelvo/binder_host.h"
#include "qelvo/cli.h"
#include "qelvo/service_manager_client.h"

namespace {

constexpr const char* kProgram = "qelvo-service";
// Upper bound for --timeout. The refusal message in main spells out "3600" itself, so the two
// change together.
constexpr double kMaxTimeoutS = 3600;

// Used here only to name the socket in error messages; the connections themselves are made by
// qelvo::list_services and the NDK call in check.
std::string manager_socket() {
    return qelvo::binder_dir() + "/" + qelvo::kServiceManagerSocket;
}

// Shared by list and check, so both report an absent manager the same way and with status 2, apart
// from the 1 that check uses for "not found".
int unreachable() {
    qelvo::cli::print_error(kProgram, "no service manager answers at " + manager_socket());
    return 2;
}

// An empty result from list_services means the manager did not answer. An empty list still
// succeeds and prints nothing, and the names come out in the order list_services returns them.
int list() {
    const auto names = qelvo::list_services();
    if (!names) return unreachable();
    for (const std::string& name : *names) std::printf("%s\n", name.c_str());
    return 0;
}

int check(const std::string& name) {
    // The listing is only a probe for whether the manager answers. Without it, an absent manager
    // would be printed as "not found" with status 1 instead of the error with status 2.
    if (!qelvo::list_services()) return unreachable();
    // SpAIBinder owns the returned reference and releases it at the end of the scope. A null
    // binder is the "not registered" case.
    ndk::SpAIBinder b(AServiceManager_checkService(name.c_str()));
    std::printf("Service %s: %s\n", name.c_str(), b.get() != nullptr ? "found" : "not found");
    return b.get() != nullptr ? 0 : 1;
}

// Polls every 10 ms until the manager answers and, when a name is given, lists it.
int wait(const std::string& name, double timeout_s) {
    // The double seconds are converted to the steady clock's own tick. For example, 0.5 becomes
    // 500 ms; a timeout of 0 puts the deadline at "now", so exactly one poll is made.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeout_s));
    for (;;) {
        const auto names = qelvo::list_services();
        // With no name, any answer from the manager is enough. With a name, it must appear
        // verbatim in the list.
        bool ready = names.has_value();
        if (ready && !name.empty()) {
            ready = false;
            for (const std::string& n : *names) ready = ready || n == name;
        }
        if (ready) return 0;
        // The deadline is checked after each poll, so a poll still happens when time has already
        // run out. The wait can overrun by up to one 10 ms sleep plus one poll.
        if (std::chrono::steady_clock::now() >= deadline) {
            // The last poll's result decides which of the two messages is printed.
            qelvo::cli::print_error(
                kProgram, !names ? "no service manager answered at " + manager_socket() +
                                       " within the timeout"
                                 : name + " was not registered within the timeout");
            // The status is 1 even when the manager never answered; 2 is kept for list, check and
            // bad arguments.
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Talks to qelvo-servicemanager at $QELVO_BINDER_DIR/servicemanager.", kProgram};
    qelvo::cli::add_version(app, kProgram);
    app.set_help_all_flag("--help-all", "this text with every command's options");
    // Zero subcommands is accepted here so that the missing command is reported by the `!action`
    // check below, after any parse error.
    app.require_subcommand(0, 1);  // none is reported below, after an unknown word
    app.footer("Exit status: 0 done; 1 not found or not ready in time; 2 no service manager "
               "answers (list, check) or a bad argument.");
    // Subcommand callbacks only store what to run. Nothing contacts the manager until parsing has
    // fully succeeded.
    std::function<int()> action;

    CLI::App* list_cmd = app.add_subcommand("list", "one line per registered service");
    list_cmd->callback([&] { action = list; });

    std::string check_name;
    CLI::App* check_cmd =
        app.add_subcommand("check", "whether NAME is registered (exit 1 when not)");
    check_cmd->add_option("NAME", check_name, "the instance name")->required();
    // The inner lambda captures check_name by reference, so it reads the value parsed into it. The
    // locals it refers to outlive the call at the end of main.
    check_cmd->callback([&] { action = [&] { return check(check_name); }; });

    std::string wait_name;
    double timeout_s = 10;
    CLI::App* wait_cmd = app.add_subcommand(
        "wait", "wait until the service manager answers and, with NAME, NAME is registered "
                "(exit 1 at the timeout)");
    wait_cmd->add_option("NAME", wait_name, "the instance name (none: the manager only)");
    // Refused in the words the other programs use for a number of seconds.
    wait_cmd
        ->add_option_function<std::string>(
            "--timeout",
            [&timeout_s](const std::string& value) {
                char* end = nullptr;
                // strtod would skip leading blanks, so an empty value or a leading space is turned
                // into NaN here and refused along with the others.
                const double v = value.empty() || std::isspace(static_cast<unsigned char>(value[0]))
                                     ? NAN
                                     : std::strtod(value.c_str(), &end);
                // The range test comes first, so when NaN was chosen without calling strtod,
                // `*end` is never read. NaN, "inf" and negatives fail the range; "5s" fails the
                // end check.
                if (!(v >= 0 && v <= kMaxTimeoutS) || *end != '\0') {
                    throw CLI::ValidationError("--timeout", "'" + value +
                                                                "' is not a number of seconds "
                                                                "from 0 to 3600");
                }
                timeout_s = v;
            },
            "seconds to wait, 0 to 3600 (default 10)")
        ->type_name("SECONDS");
    wait_cmd->callback([&] { action = [&] { return wait(wait_name, timeout_s); }; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help, version and every parse error go through qelvo::cli::finish, which prints and
        // picks the status.
        return qelvo::cli::finish(app, kProgram, e);
    }
    // No subcommand was given, because only a subcommand callback sets action.
    if (!action) {
        qelvo::cli::print_error(kProgram, "a command is required: list, check or wait (see --help)");
        return qelvo::cli::kUsageStatus;
    }
    return action();
}
