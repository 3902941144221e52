#pragma once

#include "ZRCore/URL.h"

// Comparing the URLs that the extraction browser finds, to recognise a
// resource that is already listed and to match page addresses.
namespace URLComparison {

// True when the URLs are the same, or name the same host (two without one
// count as the same) and the same path and then:
//  - ignoreQuery false: their queries hold the same parameters and values, in
//    any order;
//  - ignoreQuery true, considerMajorQueryDifference false: whatever the queries;
//  - both true: fewer than half of the url's parameters (rounded down) are
//    missing from the other or differ there. A url with one parameter or none
//    never passes this way. Writes the count to standard output.
// Schemes, ports and fragments are only compared as part of the whole URL.
bool equals(const URL& url, const URL& other, bool ignoreQuery, bool considerMajorQueryDifference);

}  // namespace URLComparison
