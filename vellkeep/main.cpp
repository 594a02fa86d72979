/*
 * Prepares HTTPS before the app runs; run_app's result becomes the exit code.
 */
#include "vellkeep/cloud/https.h"
#include "vellkeep/shell/app.h"

int main(int argc, char** argv)
{
    vk::https::global_init();
    return vk::run_app(argc, argv);
}
