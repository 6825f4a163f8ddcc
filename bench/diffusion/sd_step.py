#!/usr/bin/env python3
"""The PyTorch side of the diffusion bench. Makes random weights of a Stable Diffusion 1.5-sized
denoiser and autoencoder (the references' initialisation, scaled for unit-range activations),
writes them as safetensors (the denoiser's in F16, as models are published; both sides compute
with the widened values) with the inputs into the folder named by argv[1], prints "ready",
and for every line "run" on stdin runs one guided denoiser step (batch 2, 64 x 64 latents) and
the decode to 512 x 512, printing the seconds it took. argv[2]: the thread count. The first run's
picture is written beside the inputs."""
import json
import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "fixtures", "diffusion"))

import torch  # noqa: E402

from unet_reference import unet_forward, unet_weights  # noqa: E402
from vae_reference import Weights, vae_decode, vae_weights  # noqa: E402

UNET = {"seed": 5, "block_out_channels": [320, 640, 1280, 1280], "layers_per_block": 2, "norm_num_groups": 32,
        "cross_attention_dim": 768, "attention_head_dim": 8, "in_channels": 4, "out_channels": 4,
        "down_block_types": ["CrossAttnDownBlock2D", "CrossAttnDownBlock2D", "CrossAttnDownBlock2D", "DownBlock2D"],
        "up_block_types": ["UpBlock2D", "CrossAttnUpBlock2D", "CrossAttnUpBlock2D", "CrossAttnUpBlock2D"],
        "use_linear_projection": False, "sample_size": 64}
VAE = {"block_out_channels": [128, 256, 512, 512], "layers_per_block": 2, "norm_num_groups": 32, "latent_channels": 4,
       "out_channels": 3, "scaling_factor": 0.18215}


def write(path, tensors, half=False):
    """Safetensors written tensor by tensor, so the file is never held twice in memory. Half:
    F16 on disk (the denoiser's 3.4 GB become 1.7 GB); the caller computes with the same values."""
    dtype, width = (torch.float16, 2) if half else (torch.float32, 4)
    header, offset = {}, 0
    for name, t in tensors.items():
        size = t.numel() * width
        header[name] = {"dtype": "F16" if half else "F32", "shape": list(t.shape), "data_offsets": [offset, offset + size]}
        offset += size
    text = json.dumps(header).encode()
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)) + text)
        for t in tensors.values():
            f.write(t.contiguous().to(dtype).numpy().tobytes())


def main():
    folder, threads = sys.argv[1], int(sys.argv[2])
    torch.set_num_threads(threads)
    unet = unet_weights(UNET).t
    for k in unet:  # one tensor at a time, so the weights are never held twice
        unet[k] = unet[k].half().float()
    write(os.path.join(folder, "unet.safetensors"), unet, half=True)
    vw = Weights(6)
    vae_weights(vw, VAE)
    write(os.path.join(folder, "vae.safetensors"), vw.t)
    g = torch.Generator().manual_seed(7)
    latents = torch.randn(1, 4, 64, 64, generator=g)
    context = torch.randn(2, 77, 768, generator=g)
    write(os.path.join(folder, "inputs.safetensors"), {"latents": latents, "context": context})
    with open(os.path.join(folder, "configs.json"), "w") as f:
        json.dump({"unet": UNET, "vae": VAE}, f)
    print("ready", flush=True)
    first = True
    with torch.no_grad():
        for line in sys.stdin:
            if line.strip() != "run":
                break
            start = time.perf_counter()
            un, co = unet_forward(unet, UNET, torch.cat([latents, latents]), torch.tensor([500, 500]), context).chunk(2)
            noise = un + 7.5 * (co - un)
            picture = vae_decode(vw.t, VAE, latents - 0.1 * noise)
            seconds = time.perf_counter() - start
            if first:
                write(os.path.join(folder, "picture.safetensors"), {"picture": picture})
                first = False
            print(seconds, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
