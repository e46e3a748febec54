// paint_test_frame --root DIR: draws the panel's test picture on a running
// target, to look at the front panel by hand or under a virtual display.
#include <cstdio>
#include <string>

#include "platform/kernel/KernelClient.h"
#include "platform/kernel/Settings.h"
#include "tests/panel/TestFrame.h"

int main(int argc, char** argv) {
    std::string root = settings::instrumentRoot();
    if (argc == 3 && std::string(argv[1]) == "--root")
        root = argv[2];
    else if (argc != 1) {
        std::fprintf(stderr, "usage: paint_test_frame [--root DIR]\n");
        return 2;
    }
    kernel_client::setTargetSocket(root + "/target.sock");
    int rc = paneltest::TestFrame::write(settings::readFile(root + "/instrument.conf", "rm_password"));
    if (rc != 0) std::fprintf(stderr, "paint_test_frame: error %d\n", rc);
    kernel_client::disconnect();
    return rc == 0 ? 0 : 1;
}
