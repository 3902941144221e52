#pragma once

#include "LumoraCore/CustomIntegrationDownloader.h"

#include <string>

// Runs custom integrations for the engine in a hidden web view of the
// extraction browser's session: the page loads, the integration's
// postLoadDelay passes, its code runs as the body of a function in the page,
// and the addresses it returns (an array of texts, or one text) are the
// result. The script may call log(text) for the console. Main thread only.
namespace CustomIntegrationRunner {

// The integration's code wrapped for evaluation (compiled in the page as a
// function body taking log): the page answers with JSON,
// {"urls": [...], "log": [...]} or {"error": "...", "log": [...]}.
std::string wrappedScript(const std::string& code);
// The addresses of such an answer; those that are no http(s) URL, resolved
// against the page, are dropped. Log lines go to the integration log.
CustomIntegrationDownloader::RunResult parseAnswer(const std::string& answer, const URL& page,
                                                   const std::string& integrationName);

void run(const CustomIntegration& integration, const URL& page,
         std::function<void(CustomIntegrationDownloader::RunResult)> completion);

// Makes the engine run integrations with run().
void install();

}  // namespace CustomIntegrationRunner
