#include "ZRCoreUI/ZRMessageCenter.h"

ZRMessageCenter& ZRMessageCenter::shared() {
    static auto* center = new ZRMessageCenter();
    return *center;
}
