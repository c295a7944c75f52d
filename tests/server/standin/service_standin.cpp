// A program in the service's place for the test of the service harness (tst_serviceharness): it
// says where it listens as the service does, then waits for a signal. Its last argument says what
// it does then; built with the rest, it carries the same sanitizers.
//
//   clean        SIGTERM: ends with status 0
//   leak         SIGTERM: leaves a block unfreed and ends with status 0 (LeakSanitizer at exit)
//   overflow     SIGUSR1: reads past the end of a block (AddressSanitizer, while it runs)
//   undefined    SIGUSR1: overflows a signed integer (UndefinedBehaviorSanitizer, while it runs)
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

volatile std::sig_atomic_t g_signal = 0;

void noted(int signal)
{
    g_signal = signal;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[argc - 1] : "clean";
    struct sigaction action {};
    action.sa_handler = noted;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGUSR1, &action, nullptr);
    sigset_t blocked;
    sigset_t waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, &waiting);

    std::printf("orelo-service listening on http://127.0.0.1:9\n");
    std::fflush(stdout);
    while (g_signal == 0)
        sigsuspend(&waiting);

    if (std::strcmp(mode, "leak") == 0) {
        void* volatile kept = std::malloc(4096);
        kept = nullptr;
        return kept == nullptr ? 0 : 1;
    }
    if (std::strcmp(mode, "overflow") == 0 && g_signal == SIGUSR1) {
        char* block = static_cast<char*>(std::malloc(16));
        std::memset(block, 0, 16);
        const volatile int past = 16;
        const int read = block[past];
        std::free(block);
        return read;
    }
    if (std::strcmp(mode, "undefined") == 0 && g_signal == SIGUSR1) {
        volatile int big = INT_MAX;
        const int sum = big + 1;
        return sum == 0 ? 1 : 0;
    }
    return 0;
}
