// The facets that the C++ library makes on first use are handed here, to be released when the
// module's exit table runs, as the static part of Microsoft's runtime does.
#include <stdlib.h>

#include <xfacet>

namespace {

struct Registered {
    std::_Facet_base* facet;
    Registered* next;
};

Registered* registered = nullptr;

void __cdecl releaseFacets()
{
    while (registered != nullptr) {
        Registered* first = registered;
        registered = first->next;
        delete first->facet->_Decref();
        free(first);
    }
}

}  // namespace

// The library calls this under its locale lock.
void __cdecl std::_Facet_Register(std::_Facet_base* facet)
{
    auto* entry = static_cast<Registered*>(malloc(sizeof(Registered)));
    if (entry == nullptr) {
        return;  // the facet then lives until the process ends
    }
    if (registered == nullptr) {
        atexit(releaseFacets);
    }
    *entry = Registered{facet, registered};
    registered = entry;
}
