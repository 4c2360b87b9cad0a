/*
 * Copies a brick pair by importing it into a session and exporting it again through whichever
 * plug-ins accept the two names. The names are checked first, against one of two rules depending
 * on whether --select was given. With --select, the voxels to keep are chosen between import and
 * export, so the imported data volume becomes a saved selection. The steps share one environment,
 * owned by the session: the import fills it, the selection changes it and the export reads it.
 */
#include <iostream>
#include <stdexcept>

#include "brickfile/PairNames.h"
#include "brickfile/VolumeKind.h"
#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/SelectionOption.h"
#include "hosting/HostSession.h"
#include "hosting/InputFile.h"
#include "voxels/Selection.h"

namespace {

const char kUsage[] =
    "usage: brickvis copy IN OUT [--select RULE]\n"
    "\n"
    "Imports the brick file pair IN through the importer plug-in that accepts it,\n"
    "then exports through the exporter plug-in that accepts OUT: an OUT ending in\n"
    "datavolume.brk writes the data volume, one ending in selectionvolume.brk the\n"
    "selection volume. An IN ending in selectionvolume.brk is read into the\n"
    "selection volume, so a selection pair copies to a selection pair, and a data\n"
    "pair to a data pair, or with --select to a selection pair. When the\n"
    "import fails nothing is written; exits with 1 when the import or the export\n"
    "fails, or when a file of OUT is a file of IN (the same file, by any name).\n"
    "\n"
    "  --select RULE    make the selection from the data volume IN before saving\n"
    "                   it to OUT.selectionvolume.brk:\n"
    "                   threshold:LOW[:HIGH]  voxels whose value lies in LOW..HIGH\n"
    "                   box:X0,Y0,Z0,X1,Y1,Z1 voxels of a box (corners included)\n";

using brickfile::DataPair;
using brickfile::SelectionPair;

// The files are kept in the order given, IN before OUT. An empty selection means that --select was
// not used.
struct CopyOptions {
    std::vector<std::string> files;
    std::string selection;
};

CopyOptions parseOptions(const std::vector<std::string>& args) {
    CopyOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--select") {
            options.selection = optionValue(args, i);
            // The result is dropped; the call is there so that a malformed rule fails before
            // plug-ins are looked up or a large volume is imported. The text is parsed again when
            // the selection is made.
            parseSelection(options.selection);
        } else if (args[i].rfind("-", 0) == 0) {
            unknownOption(args[i]);
        } else {
            options.files.push_back(args[i]);
        }
    }
    return options;
}

// Without --select a pair copies to a pair of its kind: a selection pair is
// read into the selection volume only, so a data pair would hold an empty
// data volume, and a data pair leaves the selection volume empty, so a
// selection pair would hold no voxel.
void requireSameKind(const std::string& in, const std::string& out) {
    const bool selectionIn = SelectionPair::matches(in);
    const bool selectionOut = SelectionPair::matches(out);
    // Names that end in neither pair suffix pass the test on IN here and the one below; whether
    // they can be read or written is then up to the plug-ins' own name tests.
    if (selectionIn && !selectionOut)
        throw std::invalid_argument("a selection pair copies to a selection pair: OUT must end in " +
                                    std::string(SelectionPair::kSuffix) + ", not " + out);
    if (DataPair::matches(in) && selectionOut)
        throw std::invalid_argument("a data pair copies to a data pair: OUT must end in " +
                                    std::string(DataPair::kSuffix) + ", not " + out +
                                    " (--select RULE saves a selection of it)");
}

// A selection is made from a data volume and saved as a selection pair;
// anything else would silently save something other than what was asked for.
void requireSelectionPairs(const std::string& in, const std::string& out) {
    // Stricter than requireSameKind: both names must match, so a.datavolume.brk to
    // b.selectionvolume.brk is the accepted form.
    if (!DataPair::matches(in))
        throw std::invalid_argument("--select makes the selection from a data volume: IN must end in " +
                                    std::string(DataPair::kSuffix) + ", not " + in);
    if (!SelectionPair::matches(out))
        throw std::invalid_argument("--select saves a selection: OUT must end in " + std::string(SelectionPair::kSuffix) +
                                    ", not " + out);
}

// Runs from the cheap checks to the costly steps, so that a wrong name is reported before the
// import starts.
int runCopy(const std::vector<std::string>& args) {
    const CopyOptions options = parseOptions(args);
    requireFiles("copy", options.files, {"IN", "OUT"});
    // References into options, which therefore has to outlive them; requireFiles has to run first,
    // as it guards both indexes.
    const std::string& in = options.files[0];
    const std::string& out = options.files[1];
    if (options.selection.empty())
        requireSameKind(in, out);
    else
        requireSelectionPairs(in, out);
    HostSession session;
    // Both plug-ins are looked up before the import, so an OUT that no exporter accepts does not
    // cost the reading of IN.
    Importer& importer = session.importerAccepting(in);
    Exporter& exporter = session.exporterAccepting(out);
    // All four names are compared, because a pair is two files and overwriting either one would
    // damage the input.
    refuseOutputsThatAreInputs({in, brickfile::headerFileName(in)}, {out, brickfile::headerFileName(out)});
    // A failed import throws before anything is exported.
    session.importVolume(importer, in);
    // Has to stand between import and export: it reads the data volume just imported and fills the
    // selection volume that the exporter is about to save.
    if (!options.selection.empty())
        reportSelection(selectVoxels(session.environment(), parseSelection(options.selection)));
    session.exportVolume(exporter, out);
    return 0;
}

// Constructed before main runs, which is how the command gets known without being named in a
// central list.
const CommandRegistration registration({"copy", "import a brick file pair and export it under another name",
                                        kUsage, runCopy, true});

}  // namespace
