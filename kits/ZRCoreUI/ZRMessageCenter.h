#pragma once

#include <string>

#include "ZRCore/ZRPreferenceKey.h"

// Messages the maker sends the running application. So far it knows one
// thing: whether this version is so far behind that links should not be
// processed before an update. The update provider tells it whenever it has
// read the release feed; the answer is kept for the version it was given
// for, so it holds in later runs too and lapses once Lumora was updated.
// Main thread only.
class ZRMessageCenter {
public:
    // The version that was told to update first; empty when none was.
    static inline const ZRPreferenceKey<std::string> kRequiresUpdateOfVersionKey{"ZRRequiresUpdateOfVersion",
                                                                                 ""};

    static ZRMessageCenter& shared();

    bool requiresUpdate() const;
    void setRequiresUpdate(bool requiresUpdate);

    ZRMessageCenter(const ZRMessageCenter&) = delete;
    ZRMessageCenter& operator=(const ZRMessageCenter&) = delete;

private:
    ZRMessageCenter() = default;
};
