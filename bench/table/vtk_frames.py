"""VTK's own volume renderers on the volume the table draws with brickvis.

Run as one fresh process per round under Xvfb (Debian's VTK draws through
GLX), with Mesa's llvmpipe like brickvis's headless EGL context:

    vtk_frames.py fixed|gpu RAW EDGE [--size WxH] [--opacity LOW:HIGH]
                  [--frames N] [--png OUT.png]

RAW is the EDGE^3 u8 raw file brickvis converted. The camera is brickvis's
(35 degree field of view, 3.2 volume widths away, looking down 20 degrees
from 30 degrees to the right) and the transfer function the one
bench_host_frames sets: grey over the value range, opacity rising from LOW
(transparent) to HIGH (opaque) per voxel length, shaded by the gradient.
Prints "name value" lines:
    renderer  the OpenGL renderer string of the window
    first_ms  from the loaded volume to its first finished frame (mapper
              set-up, upload, one frame)
    rest_ms   median of N full-quality frames, the camera turned by half a
              degree before each
"""
import argparse
import math
import statistics
import sys
import time

import vtk

BACKGROUND = (28 / 255, 30 / 255, 38 / 255)
FIELD_OF_VIEW = 35.0
EYE_DISTANCE = 3.2


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("mapper", choices=["fixed", "gpu"])
    parser.add_argument("raw")
    parser.add_argument("edge", type=int)
    parser.add_argument("--size", default="800x600")
    parser.add_argument("--opacity", default="0.02:1")
    parser.add_argument("--frames", type=int, default=10)
    parser.add_argument("--png")
    return parser.parse_args()


def read_volume(raw, edge):
    """The raw voxels in a unit cube centred at the origin, as brickvis
    normalises a volume: voxel i spans [i, i + 1) before the scaling."""
    reader = vtk.vtkImageReader2()
    reader.SetFileName(raw)
    reader.SetFileDimensionality(3)
    reader.SetDataScalarTypeToUnsignedChar()
    reader.SetDataExtent(0, edge - 1, 0, edge - 1, 0, edge - 1)
    reader.SetDataSpacing(1 / edge, 1 / edge, 1 / edge)
    reader.SetDataOrigin(*(3 * (0.5 / edge - 0.5,)))
    reader.Update()
    return reader.GetOutput()


def volume_property(edge, low, high):
    colour = vtk.vtkColorTransferFunction()
    colour.AddRGBPoint(0, 0, 0, 0)
    colour.AddRGBPoint(255, 1, 1, 1)
    opacity = vtk.vtkPiecewiseFunction()
    opacity.AddPoint(0, 0)
    opacity.AddPoint(low * 255, 0)
    opacity.AddPoint(high * 255, 1)
    opacity.AddPoint(255, 1)
    prop = vtk.vtkVolumeProperty()
    prop.SetColor(colour)
    prop.SetScalarOpacity(opacity)
    prop.SetScalarOpacityUnitDistance(1 / edge)
    prop.SetInterpolationTypeToLinear()
    prop.ShadeOn()
    prop.SetAmbient(0.5)
    prop.SetDiffuse(0.5)
    prop.SetSpecular(0.0)
    return prop


def make_mapper(kind, image, edge):
    mapper = (vtk.vtkFixedPointVolumeRayCastMapper() if kind == "fixed"
              else vtk.vtkGPUVolumeRayCastMapper())
    mapper.SetInputData(image)
    mapper.AutoAdjustSampleDistancesOff()
    mapper.SetSampleDistance(1 / edge)
    if kind == "fixed":
        mapper.SetImageSampleDistance(1.0)
    return mapper


def rotated(vector, degrees_x, degrees_y):
    """Ry(degrees_y) * Rx(degrees_x) * vector."""
    ax, ay = math.radians(degrees_x), math.radians(degrees_y)
    x, y, z = vector
    y, z = y * math.cos(ax) - z * math.sin(ax), y * math.sin(ax) + z * math.cos(ax)
    x, z = x * math.cos(ay) + z * math.sin(ay), -x * math.sin(ay) + z * math.cos(ay)
    return x, y, z


def aim(camera):
    """brickvis's view, T(0, 0, -3.2) Rx(20) Ry(-30), inverted for the eye."""
    camera.SetFocalPoint(0, 0, 0)
    camera.SetPosition(*rotated((0, 0, EYE_DISTANCE), -20, 30))
    camera.SetViewUp(*rotated((0, 1, 0), -20, 30))
    camera.SetViewAngle(FIELD_OF_VIEW)
    camera.SetClippingRange(0.5, 10)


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


def write_png(window, path):
    grab = vtk.vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.ReadFrontBufferOff()
    grab.Update()
    writer = vtk.vtkPNGWriter()
    writer.SetFileName(path)
    writer.SetInputConnection(grab.GetOutputPort())
    writer.Write()


def main():
    args = parse_arguments()
    width, height = (int(v) for v in args.size.split("x"))
    low, high = (float(v) for v in args.opacity.split(":"))
    image = read_volume(args.raw, args.edge)

    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(width, height)
    renderer = vtk.vtkRenderer()
    renderer.SetBackground(*BACKGROUND)
    window.AddRenderer(renderer)
    aim(renderer.GetActiveCamera())
    finished_frame(window)  # the context exists before the clock starts, as brickvis's does

    volume = vtk.vtkVolume()
    volume.SetMapper(make_mapper(args.mapper, image, args.edge))
    volume.SetProperty(volume_property(args.edge, low, high))
    renderer.AddVolume(volume)
    first = finished_frame(window)
    rest = []
    for _ in range(args.frames):
        renderer.GetActiveCamera().Azimuth(0.5)
        rest.append(finished_frame(window))
    if args.png:
        write_png(window, args.png)
    print("renderer", renderer_string(window))
    print("first_ms %.3f" % first)
    print("rest_ms %.3f" % statistics.median(rest))
    return 0


if __name__ == "__main__":
    sys.exit(main())
