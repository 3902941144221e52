#include "ui/search/ZRSearchAndTopDownloadsViewController.h"

ZRSearchAndTopDownloadsViewController::ZRSearchAndTopDownloadsViewController() : ZRNibController(kNibName) {}
