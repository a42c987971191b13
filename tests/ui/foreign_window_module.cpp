// A window module of another build of the program: it refuses every interface it is offered.
class CWindowSystem;

extern "C" __attribute__((visibility("default"))) CWindowSystem* BrushwickWindowSystem(const char*)
{
    return nullptr;
}
