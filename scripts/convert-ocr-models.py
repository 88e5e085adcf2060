#!/usr/bin/python3
"""Rewrites PaddleOCR's PP-OCRv4 detector and recogniser (ONNX) into the forms OpenCV 4.6's dnn
module loads and computes as onnxruntime does; run by the build (Debian's python3-onnx).

  convert-ocr-models.py DET.onnx REC.onnx OUTDIR WIDTH...

Writes OUTDIR/det.onnx and OUTDIR/rec-WIDTH.onnx for each recogniser input width.
- detector: its Clip nodes take min and max as inputs (the newer form); 4.6 reads only the
  attribute form.
- recogniser: its width is dynamic (Shape on the input), which 4.6 cannot load. With the input
  fixed to 1x3x48xWIDTH, every value computed from shapes alone is folded to a constant (the
  Reshape target shapes), Constant nodes become initializers, and the layer norms' scale, a Mul
  by a vector along the last axis that 4.6 imports as a per-channel scale along axis 1, becomes a
  MatMul by its diagonal.
"""

import sys

import numpy as np
import onnx
from onnx import helper, mapping, numpy_helper, shape_inference


def constants_to_initializers(graph):
    kept = []
    for node in graph.node:
        if node.op_type == "Constant" and len(node.attribute) == 1 and node.attribute[0].name == "value":
            tensor = onnx.TensorProto()
            tensor.CopyFrom(node.attribute[0].t)
            tensor.name = node.output[0]
            graph.initializer.append(tensor)
        else:
            kept.append(node)
    del graph.node[:]
    graph.node.extend(kept)


def initializer_values(graph):
    return {t.name: numpy_helper.to_array(t) for t in graph.initializer}


def clip_to_attributes(graph):
    values = initializer_values(graph)
    for node in graph.node:
        if node.op_type != "Clip" or len(node.input) == 1:
            continue
        bounds = []
        for name in node.input[1:3]:
            if name == "":
                bounds.append(None)
                continue
            if name not in values:
                raise SystemExit(f"Clip {node.name}: bound {name} is not a constant")
            bounds.append(float(values[name].reshape(-1)[0]))
        del node.input[1:]
        if bounds[0] is not None:
            node.attribute.append(helper.make_attribute("min", bounds[0]))
        if len(bounds) > 1 and bounds[1] is not None:
            node.attribute.append(helper.make_attribute("max", bounds[1]))


def attr(node, name, default=None):
    for a in node.attribute:
        if a.name == name:
            return helper.get_attribute_value(a)
    return default


def static_shapes(model):
    inferred = shape_inference.infer_shapes(model, data_prop=True)
    shapes = {}
    for v in list(inferred.graph.value_info) + list(inferred.graph.input) + list(inferred.graph.output):
        dims = v.type.tensor_type.shape.dim
        if v.type.tensor_type.HasField("shape") and all(d.HasField("dim_value") for d in dims):
            shapes[v.name] = [d.dim_value for d in dims]
    return shapes


def evaluate(node, inputs):
    """The node's outputs where all its inputs are known, for the ops shape arithmetic uses."""
    op = node.op_type
    if op == "Cast":
        to = attr(node, "to")
        return [inputs[0].astype(mapping.TENSOR_TYPE_TO_NP_TYPE[to])]
    if op == "Slice":
        data = inputs[0]
        if len(inputs) > 1:
            starts, ends = inputs[1], inputs[2]
            axes = inputs[3] if len(inputs) > 3 else np.arange(len(starts))
            steps = inputs[4] if len(inputs) > 4 else np.ones(len(starts), dtype=np.int64)
        else:
            starts, ends = attr(node, "starts"), attr(node, "ends")
            axes = attr(node, "axes", list(range(len(starts))))
            steps = [1] * len(starts)
        index = [slice(None)] * data.ndim
        for s, e, a, st in zip(starts, ends, axes, steps):
            index[int(a)] = slice(int(s), int(min(e, np.iinfo(np.int64).max)), int(st))
        return [data[tuple(index)]]
    if op == "Concat":
        return [np.concatenate(inputs, axis=attr(node, "axis"))]
    if op == "Squeeze":
        axes = attr(node, "axes")
        return [np.squeeze(inputs[0], axis=tuple(axes) if axes else None)]
    if op == "Unsqueeze":
        out = inputs[0]
        for a in sorted(attr(node, "axes")):
            out = np.expand_dims(out, a)
        return [out]
    if op == "Gather":
        return [np.take(inputs[0], inputs[1], axis=attr(node, "axis", 0))]
    binary = {"Add": np.add, "Sub": np.subtract, "Mul": np.multiply, "Div": np.floor_divide}
    if op in binary and all(i.dtype.kind == "i" for i in inputs):
        return [binary[op](inputs[0], inputs[1]).astype(inputs[0].dtype)]
    return None


def fold_shapes(model):
    """Folds Shape nodes of statically shaped tensors and the integer arithmetic on them, until
    nothing more folds."""
    graph = model.graph
    while True:
        shapes = static_shapes(model)
        values = initializer_values(graph)
        folded = False
        kept = []
        for node in graph.node:
            outputs = None
            if node.op_type == "Shape" and node.input[0] in shapes:
                outputs = [np.array(shapes[node.input[0]], dtype=np.int64)]
            elif node.op_type in ("Cast", "Slice", "Concat", "Squeeze", "Unsqueeze", "Gather", "Add",
                                  "Sub", "Mul", "Div") and all(i in values for i in node.input):
                outputs = evaluate(node, [values[i] for i in node.input])
            if outputs is None:
                kept.append(node)
                continue
            for name, value in zip(node.output, outputs):
                graph.initializer.append(numpy_helper.from_array(np.asarray(value), name))
                values[name] = np.asarray(value)
            folded = True
        del graph.node[:]
        graph.node.extend(kept)
        if not folded:
            return shapes
        drop_unused_initializers(graph)


def drop_unused_initializers(graph):
    used = {i for n in graph.node for i in n.input} | {o.name for o in graph.output}
    kept = [t for t in graph.initializer if t.name in used]
    del graph.initializer[:]
    graph.initializer.extend(kept)


def scale_to_matmul(model, shapes):
    """x * gamma, gamma a vector along x's last axis of a tensor of more than two axes, as
    x @ diag(gamma)."""
    graph = model.graph
    values = initializer_values(graph)
    for node in graph.node:
        if node.op_type != "Mul":
            continue
        for k in (0, 1):
            const, data = node.input[k], node.input[1 - k]
            if const not in values or data not in shapes:
                continue
            gamma = values[const]
            shape = shapes[data]
            if gamma.ndim == 1 and gamma.size > 1 and len(shape) > 2 and shape[-1] == gamma.size:
                name = const + "_diagonal"
                graph.initializer.append(numpy_helper.from_array(np.diag(gamma).astype(gamma.dtype), name))
                node.op_type = "MatMul"
                del node.input[:]
                node.input.extend([data, name])
                break
    drop_unused_initializers(graph)


def convert_detector(source, target):
    model = onnx.load(source)
    constants_to_initializers(model.graph)
    clip_to_attributes(model.graph)
    drop_unused_initializers(model.graph)
    # No check: the attribute form is that of opsets before the model's 11, which the checker
    # refuses, and the model's Resize nodes are of opset 11.
    onnx.save(model, target)


def convert_recogniser(source, target, width):
    model = onnx.load(source)
    dims = model.graph.input[0].type.tensor_type.shape.dim
    dims[0].Clear()
    dims[0].dim_value = 1
    dims[3].Clear()
    dims[3].dim_value = width
    constants_to_initializers(model.graph)
    shapes = fold_shapes(model)
    remaining = [n.op_type for n in model.graph.node if n.op_type == "Shape"]
    if remaining:
        raise SystemExit(f"recogniser width {width}: {len(remaining)} Shape nodes left unfolded")
    scale_to_matmul(model, shapes)
    del model.graph.value_info[:]
    onnx.checker.check_model(model)
    onnx.save(model, target)


def main():
    if len(sys.argv) < 5:
        raise SystemExit(__doc__)
    det, rec, out = sys.argv[1:4]
    convert_detector(det, f"{out}/det.onnx")
    for width in sys.argv[4:]:
        convert_recogniser(rec, f"{out}/rec-{int(width)}.onnx", int(width))


if __name__ == "__main__":
    main()
