#include "ZRCore/ZRObject.h"

using zrcore_detail::WeakControl;

ZRObject::~ZRObject() {
    if (WeakControl* control = control_.load(std::memory_order_acquire)) {
        control->alive.store(false, std::memory_order_release);
        control->release();
    }
}

void ZRObject::clearWeakReferences() noexcept {
    // Reaching the control block makes one if there was none, so references
    // taken from here to the end of the destructor read nullptr as well.
    WeakControl* control = control_.load(std::memory_order_acquire);
    if (!control) {
        auto* made = new WeakControl;
        made->alive.store(false, std::memory_order_relaxed);
        if (control_.compare_exchange_strong(control, made, std::memory_order_acq_rel)) {
            return;
        }
        delete made;
    }
    control->alive.store(false, std::memory_order_release);
}

WeakControl* ZRObject::weakControl() const {
    WeakControl* control = control_.load(std::memory_order_acquire);
    if (!control) {
        // Two threads may race to make it; the loser's block is dropped.
        auto* made = new WeakControl;
        if (control_.compare_exchange_strong(control, made, std::memory_order_acq_rel)) {
            control = made;
        } else {
            delete made;
        }
    }
    control->retain();  // for the reference being made
    return control;
}
