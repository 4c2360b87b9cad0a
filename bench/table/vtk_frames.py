"""VTK's own volume renderers on the volume the table draws with brickvis,
at the views bench_host_frames drew, for the same picture.

Run as one fresh process per round under Xvfb (Debian's VTK draws through
GLX), with Mesa's llvmpipe like brickvis's headless EGL context:

    vtk_frames.py fixed|gpu RAW EDGE --views VIEWS [--size WxH]
                  [--window LOW:HIGH] [--opacity LOW:HIGH]
                  [--png OUT.png] [--compare BRICKVIS.png]

RAW is the EDGE^3 u8 raw file brickvis converted (u8 v as w = v / 255, the
first stored row at y = 0). VIEWS is what `bench_host_frames --views`
wrote: one view a line, the matrix from voxel coordinates (voxel i spans
[i, i + 1)) to brickvis's eye, 16 numbers by columns; the first line is the
first frame's view, the others the frames at rest. The camera is brickvis's
(at the eye's origin looking down -z, 35 degree vertical field of view,
depth from 0.5 to 10), so each view becomes the volume's matrix. The rest
is brickvis's transfer function and light: grey from black at the window's
LOW to white at its HIGH, opacity rising linearly from 0 at LOW to 1 at HIGH
over w (so at most (1 - LOW) / (HIGH - LOW) where HIGH is above 1) per voxel
length, sampled once per voxel length, and a directional light from
brickvis's upper right in the eye's space, half of it ambient (white, which
also lights the flat regions) and half diffuse on both faces of the
gradient, no specular.
Prints "name value" lines:
    renderer   the OpenGL renderer string of the window
    first_ms   from the loaded volume to its first finished frame (mapper
               set-up, upload, one frame)
    rest_ms    median of the full-quality frames, one at each rest view
    diff_mean  with --compare: the mean absolute difference of the RGB
               values (0..255) of the last frame and the picture given, over
               the pixels either covers (not the background in both)
    diff_p99   their 99th percentile
    diff_all_mean, diff_all_p99  the same over the whole picture
--png writes the last frame.
"""
import argparse
import os
import statistics
import sys
import time

import vtk
from vtk.util import numpy_support

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import picture_diff  # noqa: E402
from picture_diff import BACKGROUND  # noqa: E402

FIELD_OF_VIEW = 35.0
CLIPPING_RANGE = (0.5, 10.0)
# brickvis's light, in the eye's space.
LIGHT_DIRECTION = (0.4, 0.5, 0.75)
AMBIENT = 0.5
DIFFUSE = 0.5


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("mapper", choices=["fixed", "gpu"])
    parser.add_argument("raw")
    parser.add_argument("edge", type=int)
    parser.add_argument("--views", required=True)
    parser.add_argument("--size", default="800x600")
    parser.add_argument("--window", default="0:1")
    parser.add_argument("--opacity", default="0.02:1")
    parser.add_argument("--png")
    parser.add_argument("--compare")
    return parser.parse_args()


def pair_of(text):
    low, high = (float(v) for v in text.split(":"))
    return low, high


def read_views(path):
    """Each line's 16 numbers, by columns: the voxel's length in the eye's
    space (the views turn and scale alike along every axis) and each view
    without that scale, a turn and a move, as a vtkMatrix4x4."""
    views = []
    with open(path) as lines:
        for line in lines:
            numbers = [float(v) for v in line.split()]
            views.append(numbers)
    if len(views) < 2:
        raise SystemExit("vtk_frames.py: %s holds no rest view" % path)
    voxel_length = sum(v * v for v in views[0][:3]) ** 0.5
    matrices = []
    for numbers in views:
        matrix = vtk.vtkMatrix4x4()
        for column in range(4):
            for row in range(4):
                scale = voxel_length if column < 3 and row < 3 else 1.0
                matrix.SetElement(row, column, numbers[4 * column + row] / scale)
        matrices.append(matrix)
    return voxel_length, matrices


def read_volume(raw, edge, voxel_length):
    """The raw voxels, voxel i's centre at (i + 0.5) * voxel_length, the
    file's first row at y = 0."""
    reader = vtk.vtkImageReader2()
    reader.SetFileName(raw)
    reader.SetFileDimensionality(3)
    reader.SetDataScalarTypeToUnsignedChar()
    reader.SetDataExtent(0, edge - 1, 0, edge - 1, 0, edge - 1)
    reader.SetDataSpacing(*3 * (voxel_length,))
    reader.SetDataOrigin(*3 * (0.5 * voxel_length,))
    reader.FileLowerLeftOn()
    reader.Update()
    return reader.GetOutput()


def ramp_at(w, low, high):
    """brickvis's ramp: 0 at or below low, 1 at or above high, linear between."""
    if not w > low:
        return 0.0
    if not w < high:
        return 1.0
    return (w - low) / (high - low)


def ramp_function(function, low, high, add):
    """Adds to function the points of the ramp over the u8 values 0..255
    (w = v / 255): its ends and its corners that lie inside; the function is
    linear between them, as the ramp is."""
    inside = {w for w in (low, high) if 0.0 < w < 1.0}
    if high <= low and low in inside:
        inside.add(low + 1e-6)  # a step: opaque just above low
    corners = sorted({0.0, 1.0} | inside)
    for w in corners:
        add(function, w * 255, ramp_at(w, low, high))


def volume_property(voxel_length, window, opacity_ramp):
    colour = vtk.vtkColorTransferFunction()
    ramp_function(colour, *window, add=lambda f, v, a: f.AddRGBPoint(v, a, a, a))
    opacity = vtk.vtkPiecewiseFunction()
    ramp_function(opacity, *opacity_ramp, add=lambda f, v, a: f.AddPoint(v, a))
    prop = vtk.vtkVolumeProperty()
    prop.SetColor(colour)
    prop.SetScalarOpacity(opacity)
    prop.SetScalarOpacityUnitDistance(voxel_length)
    prop.SetInterpolationTypeToLinear()
    prop.ShadeOn()
    prop.SetAmbient(AMBIENT)
    prop.SetDiffuse(DIFFUSE)
    prop.SetSpecular(0.0)
    return prop


def make_mapper(kind, image, voxel_length):
    mapper = (vtk.vtkFixedPointVolumeRayCastMapper() if kind == "fixed"
              else vtk.vtkGPUVolumeRayCastMapper())
    mapper.SetInputData(image)
    mapper.AutoAdjustSampleDistancesOff()
    mapper.SetSampleDistance(voxel_length)
    if kind == "fixed":
        mapper.SetImageSampleDistance(1.0)
    return mapper


def aim(camera):
    """brickvis's camera: the eye at the origin looking down -z."""
    camera.SetPosition(0, 0, 0)
    camera.SetFocalPoint(0, 0, -1)
    camera.SetViewUp(0, 1, 0)
    camera.SetViewAngle(FIELD_OF_VIEW)
    camera.SetClippingRange(*CLIPPING_RANGE)


def light_like_brickvis():
    """A directional light along LIGHT_DIRECTION in the eye's space, which is
    the world's here; white ambient colour, so that the property's ambient
    share lights every voxel (a light's ambient colour is black unless set)."""
    light = vtk.vtkLight()
    light.SetLightTypeToSceneLight()
    light.PositionalOff()
    light.SetPosition(*LIGHT_DIRECTION)
    light.SetFocalPoint(0, 0, 0)
    light.SetAmbientColor(1, 1, 1)
    light.SetDiffuseColor(1, 1, 1)
    light.SetSpecularColor(0, 0, 0)
    light.SetIntensity(1.0)
    return light


def finished_frame(window):
    start = time.perf_counter()
    window.Render()
    window.WaitForCompletion()
    return (time.perf_counter() - start) * 1e3


def renderer_string(window):
    for line in window.ReportCapabilities().splitlines():
        if line.startswith("OpenGL renderer string:"):
            return line.split(":", 1)[1].strip()
    return "unknown"


def grabbed(window):
    grab = vtk.vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.ReadFrontBufferOff()
    grab.Update()
    return grab.GetOutput()


def write_png(image, path):
    writer = vtk.vtkPNGWriter()
    writer.SetFileName(path)
    writer.SetInputData(image)
    writer.Write()


def rgb_values(image):
    """The image's RGB values, (rows from the bottom up, columns, 3)."""
    width, height, _ = image.GetDimensions()
    scalars = numpy_support.vtk_to_numpy(image.GetPointData().GetScalars())
    return scalars.reshape(height, width, -1)[:, :, :3]


def difference(image, path):
    """picture_diff's figures of the image against the picture at path,
    both in VTK's row order (from the bottom up)."""
    reader = vtk.vtkPNGReader()
    reader.SetFileName(path)
    reader.Update()
    try:
        return picture_diff.difference(rgb_values(image), rgb_values(reader.GetOutput()))
    except ValueError as failure:
        raise SystemExit("vtk_frames.py: %s: %s" % (path, failure))


def main():
    args = parse_arguments()
    width, height = (int(v) for v in args.size.split("x"))
    voxel_length, views = read_views(args.views)
    image = read_volume(args.raw, args.edge, voxel_length)

    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(width, height)
    renderer = vtk.vtkRenderer()
    renderer.SetBackground(*BACKGROUND)
    renderer.AddLight(light_like_brickvis())
    renderer.TwoSidedLightingOn()
    window.AddRenderer(renderer)
    aim(renderer.GetActiveCamera())
    finished_frame(window)  # the context exists before the clock starts, as brickvis's does

    volume = vtk.vtkVolume()
    volume.SetMapper(make_mapper(args.mapper, image, voxel_length))
    volume.SetProperty(volume_property(voxel_length, pair_of(args.window), pair_of(args.opacity)))
    volume.SetUserMatrix(views[0])
    renderer.AddVolume(volume)
    first = finished_frame(window)
    rest = []
    for view in views[1:]:
        volume.SetUserMatrix(view)
        rest.append(finished_frame(window))
    print("renderer", renderer_string(window))
    print("first_ms %.3f" % first)
    print("rest_ms %.3f" % statistics.median(rest))
    if args.png or args.compare:
        last = grabbed(window)
        if args.png:
            write_png(last, args.png)
        if args.compare:
            print(picture_diff.figure_lines(difference(last, args.compare)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
