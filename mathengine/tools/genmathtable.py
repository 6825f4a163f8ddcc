#!/usr/bin/python3
"""Writes the MATH table of an OpenType math font as the engine's math-table dictionary (JSON).

Usage: genmathtable.py FONT.otf OUTPUT.json
Needs fontTools (Debian: python3-fonttools). Lengths stay in design units; percentages stay whole.
"""
import json
import sys

from fontTools.ttLib import TTFont


def value(v):
    return v.Value if hasattr(v, "Value") else v


def coverage_map(coverage, records, convert):
    return {glyph: convert(rec) for glyph, rec in zip(coverage.glyphs, records)}


def assembly(construction):
    asm = construction.GlyphAssembly
    if asm is None:
        return None
    return {"parts": [{"glyph": p.glyph, "advance": p.FullAdvance, "startConnector": p.StartConnectorLength,
                       "endConnector": p.EndConnectorLength, "extender": bool(p.PartFlags & 1)}
                      for p in asm.PartRecords]}


def main(font_path, out_path):
    math = TTFont(font_path)["MATH"].table
    constants = {}
    for name in math.MathConstants.__dict__:
        if name[0].isupper():
            constants[name] = value(getattr(math.MathConstants, name))
    variants = math.MathVariants
    constants["MinConnectorOverlap"] = variants.MinConnectorOverlap

    info = math.MathGlyphInfo
    italic = coverage_map(info.MathItalicsCorrectionInfo.Coverage,
                          info.MathItalicsCorrectionInfo.ItalicsCorrection, value)
    accents = coverage_map(info.MathTopAccentAttachment.TopAccentCoverage,
                           info.MathTopAccentAttachment.TopAccentAttachment, value)

    def directional(coverage, constructions):
        var, asm = {}, {}
        for glyph, c in zip(coverage.glyphs, constructions):
            var[glyph] = [r.VariantGlyph for r in c.MathGlyphVariantRecord]
            a = assembly(c)
            if a:
                asm[glyph] = a
        return var, asm

    v_variants, v_assembly = directional(variants.VertGlyphCoverage, variants.VertGlyphConstruction)
    h_variants, h_assembly = directional(variants.HorizGlyphCoverage, variants.HorizGlyphConstruction)
    table = {"version": "1.4", "constants": constants, "v_variants": v_variants, "h_variants": h_variants,
             "italic": italic, "accents": accents, "v_assembly": v_assembly, "h_assembly": h_assembly}
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump(table, f, sort_keys=True, indent=0, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
