// The kxtestserver program run as a child process, as the script tests run
// it: its standard input stays open (closing it stops the program) and its
// standard output, whose first line is its port, is read here. A program the
// test did not stop (a failed assertion returned early) is stopped and
// reaped when the object goes.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kxtest {

struct TestServerProgram {
    pid_t pid = -1;
    int input = -1; // the program's standard input
    FILE* output = nullptr;

    TestServerProgram(const char* path, const std::vector<std::string>& args)
    {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv{const_cast<char*>(path)};
            for (const std::string& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execv(path, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = fdopen(out[0], "r");
    }
    TestServerProgram(const TestServerProgram&) = delete;
    TestServerProgram& operator=(const TestServerProgram&) = delete;
    ~TestServerProgram()
    {
        if (pid > 0) {
            (void)Stop();
        }
    }

    // The port the program prints first; 0 when it printed none.
    unsigned ReadPort()
    {
        unsigned port = 0;
        if (!output || fscanf(output, "%u", &port) != 1) {
            return 0;
        }
        return port;
    }

    // Closes its standard input, waits for its end and returns its exit
    // status (128 + the signal when a signal ended it); -1 when it was not
    // started or is stopped already.
    int Stop()
    {
        if (input >= 0) {
            close(input);
            input = -1;
        }
        int status = 0;
        const bool reaped = pid > 0 && waitpid(pid, &status, 0) == pid;
        pid = -1;
        if (output != nullptr) {
            fclose(output);
            output = nullptr;
        }
        if (!reaped) {
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

} // namespace kxtest
