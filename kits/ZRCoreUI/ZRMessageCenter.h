#pragma once

// Messages the maker sends the running application. So far it knows one
// thing: whether this version is so far behind that links should not be
// processed before an update. Main thread only.
class ZRMessageCenter {
public:
    static ZRMessageCenter& shared();

    bool requiresUpdate() const { return requiresUpdate_; }
    void setRequiresUpdate(bool requiresUpdate) { requiresUpdate_ = requiresUpdate; }

    ZRMessageCenter(const ZRMessageCenter&) = delete;
    ZRMessageCenter& operator=(const ZRMessageCenter&) = delete;

private:
    ZRMessageCenter() = default;
    bool requiresUpdate_ = false;
};
