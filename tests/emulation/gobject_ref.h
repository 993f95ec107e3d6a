// Owning pointers to GObjects, so that URBs and handlers let go of their
// references on every path.
#ifndef VESK_TESTS_EMULATION_GOBJECT_REF_H
#define VESK_TESTS_EMULATION_GOBJECT_REF_H

#include <glib-object.h>

#include <memory>

namespace emulation::detail {

struct GObjectUnref {
	void operator()(gpointer object) const { g_object_unref(object); }
};

template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Takes a reference of its own to an object it was lent.
template <typename T>
GRef<T> newRef(T* object)
{
	return GRef<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace emulation::detail

#endif
