// A window module of another release of the program: it refuses every version it is offered.
class CWindowSystem;

extern "C" __attribute__((visibility("default"))) CWindowSystem* BrushwickWindowSystem(unsigned long)
{
    return nullptr;
}
