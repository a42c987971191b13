// Entry point: the framework runs the one application object.
#include "platform/app.h"

int main(int argc, char** argv)
{
    return AfxWinMain(argc, argv);
}
