// Link lists the user imports: CSV tables and XML documents.
#include "FuzzSupport.h"

#include "ui/import/ImportFromFileViewController.h"

// Gives the same bytes to the CSV reader and then the XML reader, whatever they look like. An
// Error from one ends that pass alone, so the XML reader still runs after CSV is refused. An entry
// without a title aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    using Parser = ImportFromFileViewController::Parser;
    for (auto* read : {&Parser::importsInCSV, &Parser::importsInXML}) {
        try {
            for (const auto& entry : read(input)) {
                if (entry.title.empty()) {
                    std::abort();
                }
                if (entry.customPath) {
                    ImportFromFileViewController::URLToImport::acceptableDestinationFolder(*entry.customPath);
                }
            }
        } catch (const ImportFromFileViewController::Error&) {
        }
    }
    return 0;
}
