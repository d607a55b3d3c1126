#include <string>
#include <vector>

#include "error_dialog.h"
#include "startup.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    tessarine::Failure failure = tessarine::run_startup(arguments);
    tessarine::show_error_dialog(failure.message);
    return 0;
}
