// Entry of the check programs: run the registered cases through the Catch
// runner and return its result as the exit status.

#define CATCH_CONFIG_RUNNER
#include <catch/catch.hpp>

#include <google/protobuf/stubs/common.h>

#include <cstdio>

int main(int argc, char* argv[])
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    int result = 0;
    {
        Catch::Session session;
        // An option the runner does not know is an error, not ignored.
        result = session.applyCommandLine(argc, argv, Catch::Session::OnUnusedOptions::Fail);
        if (result == 0)
        {
            result = session.run();
        }
    }
    if (result == 0)
    {
        std::puts("\x1b[1;32m \xe2\x9c\x93 \x1b[0m");
    }
    google::protobuf::ShutdownProtobufLibrary();
    return result;
}
