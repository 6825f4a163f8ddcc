#!/usr/bin/env python3
"""Writes a tiny random llama-architecture GGUF that llama-server can load.

The vocabulary (and its tokenizer settings) is copied from one of the vocabulary-only GGUF
files in the llama.cpp source tree; the weights are seeded random numbers, so the model
talks nonsense but every request path of the server works. A couple of MB, made in seconds.

usage: make-tiny-model.py --llama-src DIR --out FILE [--vocab NAME] [--embd N --layers N --ff N
                          --heads N --heads-kv N --name NAME] [--pooling mean]

The shape options make a larger model of the same kind (for benchmarks); the defaults give the
tiny one. "--pooling mean" marks the file as made for embeddings (its pooling type).
"""
import argparse
import os
import sys
import tempfile


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--llama-src", required=True, help="llama.cpp source tree (holds gguf-py/ and models/)")
    ap.add_argument("--out", required=True)
    ap.add_argument("--vocab", default="ggml-vocab-llama-spm.gguf")
    ap.add_argument("--seed", type=int, default=1234)
    ap.add_argument("--embd", type=int, default=32)
    ap.add_argument("--layers", type=int, default=2)
    ap.add_argument("--ff", type=int, default=64)
    ap.add_argument("--heads", type=int, default=4)
    ap.add_argument("--heads-kv", type=int, default=2)
    ap.add_argument("--name", default="pellix-tiny")
    ap.add_argument("--pooling", choices=["none", "mean"], default="none")
    args = ap.parse_args()

    sys.path.insert(0, os.path.join(args.llama_src, "gguf-py"))
    try:
        import numpy as np
        import gguf
    except ImportError as e:
        print(f"make-tiny-model: {e} (needs python3-numpy and the llama.cpp gguf-py folder)", file=sys.stderr)
        return 2

    vocab_path = os.path.join(args.llama_src, "models", args.vocab)
    reader = gguf.GGUFReader(vocab_path)

    n_vocab = len(reader.fields["tokenizer.ggml.tokens"].data)
    n_embd, n_head, n_head_kv, n_layer, n_ff, n_ctx = args.embd, args.heads, args.heads_kv, args.layers, args.ff, 2048
    head_dim = n_embd // n_head

    out_dir = os.path.dirname(os.path.abspath(args.out))
    os.makedirs(out_dir, exist_ok=True)
    # Written beside the target and renamed, so a concurrent reader never sees half a file.
    fd, tmp = tempfile.mkstemp(prefix=".tiny-", suffix=".gguf", dir=out_dir)
    os.close(fd)
    try:
        w = gguf.GGUFWriter(tmp, "llama")
        w.add_name(args.name)
        w.add_context_length(n_ctx)
        w.add_embedding_length(n_embd)
        w.add_block_count(n_layer)
        w.add_feed_forward_length(n_ff)
        w.add_head_count(n_head)
        w.add_head_count_kv(n_head_kv)
        w.add_rope_dimension_count(head_dim)
        w.add_layer_norm_rms_eps(1e-5)
        w.add_file_type(gguf.LlamaFileType.MOSTLY_F16)
        if args.pooling == "mean":
            w.add_pooling_type(gguf.PoolingType.MEAN)

        for name, field in reader.fields.items():
            if not name.startswith("tokenizer."):
                continue
            vtype = field.types[0]
            sub = field.types[-1] if vtype == gguf.GGUFValueType.ARRAY else None
            w.add_key_value(name, field.contents(), vtype, sub)
        w.add_chat_template(
            "{% for message in messages %}"
            "{{ '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>\\n' }}"
            "{% endfor %}"
            "{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}"
        )

        rng = np.random.default_rng(args.seed)

        def mat(rows: int, cols: int, scale: float = 0.02) -> "np.ndarray":
            return (rng.standard_normal((rows, cols)) * scale).astype(np.float16)

        def ones(n: int) -> "np.ndarray":
            return np.ones(n, dtype=np.float32)

        # numpy shapes are (rows, cols) = GGUF ne reversed.
        w.add_tensor("token_embd.weight", mat(n_vocab, n_embd))
        # An own output layer: tied to the embedding, a random model only repeats its last
        # token; a wide spread here makes replies varied tokens.
        w.add_tensor("output.weight", mat(n_vocab, n_embd, 0.5))
        w.add_tensor("output_norm.weight", ones(n_embd))
        for i in range(n_layer):
            p = f"blk.{i}."
            w.add_tensor(p + "attn_norm.weight", ones(n_embd))
            w.add_tensor(p + "attn_q.weight", mat(n_embd, n_embd))
            w.add_tensor(p + "attn_k.weight", mat(n_head_kv * head_dim, n_embd))
            w.add_tensor(p + "attn_v.weight", mat(n_head_kv * head_dim, n_embd))
            w.add_tensor(p + "attn_output.weight", mat(n_embd, n_embd))
            w.add_tensor(p + "ffn_norm.weight", ones(n_embd))
            w.add_tensor(p + "ffn_gate.weight", mat(n_ff, n_embd))
            w.add_tensor(p + "ffn_up.weight", mat(n_ff, n_embd))
            w.add_tensor(p + "ffn_down.weight", mat(n_embd, n_ff))

        w.write_header_to_file()
        w.write_kv_data_to_file()
        w.write_tensors_to_file()
        w.close()
        os.chmod(tmp, 0o644)
        os.replace(tmp, args.out)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main())
