#include "vellkeep/shell/app.h"

int main(int argc, char** argv)
{
    return vk::run_app(argc, argv);
}
