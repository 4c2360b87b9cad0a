#include <iostream>

#include "cli/Command.h"
#include "plugins/HostSession.h"

using namespace brickvis;

namespace {

const char kUsage[] =
    "usage: brickvis copy IN OUT\n"
    "\n"
    "Imports the brick file pair IN through the importer plug-in that accepts it,\n"
    "then exports through the exporter plug-in that accepts OUT: an OUT ending in\n"
    "datavolume.brk writes the data volume, one ending in selectionvolume.brk the\n"
    "selection volume. When the import fails nothing is written; exits with 1\n"
    "when the import or the export fails.\n";

int runCopy(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string& in = args[0];
    const std::string& out = args[1];
    HostSession session;
    Importer* importer = session.importerFor(in);
    if (!importer) {
        std::cerr << "brickvis copy: no importer accepts " << in << "\n";
        return 2;
    }
    Exporter* exporter = session.exporterFor(out);
    if (!exporter) {
        std::cerr << "brickvis copy: no exporter accepts " << out << "\n";
        return 2;
    }
    // A failed import throws before anything is exported.
    session.importVolume(*importer, in);
    session.exportVolume(*exporter, out);
    return 0;
}

const CommandRegistration registration({"copy", "import a brick file pair and export it under another name",
                                        kUsage, runCopy});

}  // namespace
