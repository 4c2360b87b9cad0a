// brickvis-reader: the reader program of the volume formats whose libraries
// brickvis cannot check all the way. brickvis starts it for each such file
// it reads (ContainedReader.h); it is not meant to be run by hand.
#include "voxels/ContainedReader.h"
#include "voxels/VolumeFormats.h"

int main(int argc, char** argv) { return serveReaderProcess(argc, argv, openNamedFormatReader); }
