/*
 * Starts a private Xvfb server on request and stops it when the process exits. useXServer sets a
 * flag, readable through xServerRequested, and also asks for a widget application. startXServer
 * spawns Xvfb with a pipe on descriptor 3, reads the display number Xvfb writes there, and exports
 * DISPLAY and QT_QPA_PLATFORM. The spawned pid is held in a function-local static Server, whose
 * destructor sends SIGTERM and reaps the child at exit.
 */
#include "XServer.h"

#include "WidgetApplication.h"

#include <QByteArray>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestSupport {

namespace {

bool& requested()
{
    static bool flag = false;
    return flag;
}

// Ends the server when the process ends.
struct Server {
    pid_t pid = -1;
    ~Server()
    {
        // The pid stays -1 until a spawn succeeds, so a process that never started a server
        // signals nothing.
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};

Server& server()
{
    static Server instance;
    return instance;
}

// The display number Xvfb writes to the descriptor once it accepts connections.
std::string readDisplay(int descriptor)
{
    std::string text;
    pollfd watched{descriptor, POLLIN, 0};
    // Reads until a newline arrives, waiting up to 15 seconds for each read. A timeout, poll
    // error, end of file or read error gives an empty string.
    while (text.find('\n') == std::string::npos) {
        if (poll(&watched, 1, 15000) <= 0)
            return {};
        char buffer[32];
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count <= 0)
            return {};
        text.append(buffer, std::size_t(count));
    }
    return text.substr(0, text.find('\n'));
}

} // namespace

bool useXServer()
{
    requested() = true;
    return useWidgetApplication();
}

bool xServerRequested()
{
    return requested();
}

bool startXServer()
{
    // A later call returns true without spawning a second server.
    if (server().pid > 0)
        return true;
    int pipeEnds[2];
    // Both ends close on exec; the child's copy of the writing end at 3 does not.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Xvfb is told to use -displayfd 3, so the child gets the pipe's writing end as descriptor 3.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 3);
    const char* const arguments[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                                     "-nolisten", "tcp", "-noreset", nullptr};
    pid_t pid = -1;
    const int failure = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its writing end so that a read sees end of file if Xvfb exits without
    // writing.
    close(pipeEnds[1]);
    if (failure != 0) {
        close(pipeEnds[0]);
        std::fprintf(stderr, "Xvfb could not be started: %s\n", strerror(failure));
        return false;
    }
    server().pid = pid;
    const std::string display = readDisplay(pipeEnds[0]);
    close(pipeEnds[0]);
    if (display.empty()) {
        std::fprintf(stderr, "Xvfb did not report its display\n");
        return false;
    }
    // Xvfb reports only the number, so a reply of 99 becomes DISPLAY ":99".
    qputenv("DISPLAY", QByteArray(":") + QByteArray::fromStdString(display));
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

} // namespace TestSupport
