#include "ui/history/ZRHistoryWindowController.h"

ZRHistoryWindowController& ZRHistoryWindowController::shared() {
    static auto* controller = new ZRHistoryWindowController();
    return *controller;
}

ZRHistoryWindowController::ZRHistoryWindowController() : ZRWindowController(kNibName) {}
