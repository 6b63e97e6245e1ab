// The TI-82's tokens: the one-byte tokens and the two-byte tokens of the prefix bytes 5C-63
// and 7E, each with its Unicode spelling (the editor's glyphs), an ASCII spelling no other
// token of the model shares, and its spacing. The end of line 3F is not a row: it is the
// listing's line break.
#include "data/tokentables.h"

namespace {
// Short names for the spacing column, so that each table row stays compact. Rows with N stand
// alone or carry their own punctuation, as Then, round( and the digits do; A is for words that
// take an argument after them, as If, Disp and sin; B is for words written between two operands:
// or, xor, and, nPr, nCr. The spellings in the table leave out this surrounding space, since a
// space by itself is the token 29: a new word token should get its spacing here, not a blank
// inside its string. The unnamed namespace keeps these one-letter names from clashing with other
// source files.
constexpr tokspace N = tokspace::NONE, A = tokspace::AFTER, B = tokspace::BOTH;
}

// A row is the code, its length in bytes, the Unicode spelling, the ASCII spelling and the
// spacing. A two-byte code has its prefix in the high byte: 0x5E10 is 5E then 10, Y₁. Rows run in
// ascending code; a prefix byte has no one-byte row, while 5F, amid the prefixes, is the one-byte
// prgm. Spellings may begin alike, because the longest match wins: L1 reads as 5D 00, not as 4C
// 31, so those two letter and digit bytes list as \x4C1. Where the plain ASCII text belongs to
// another token, a bar sets the row apart: |E is 3B, E is 45. Check a new spelling against both
// columns, as reading accepts both.
const tokrow tokens82[] = {
    {0x01, 1, "►DMS", ">DMS", N}, {0x02, 1, "►Dec", ">Dec", N}, {0x03, 1, "►Frac", ">Frac", N},
    {0x04, 1, "→", "->", N}, {0x05, 1, "Boxplot", "Boxplot", N}, // one document: BoxPlot
    {0x06, 1, "[", "[", N}, {0x07, 1, "]", "]", N}, {0x08, 1, "{", "{", N}, {0x09, 1, "}", "}", N},
    {0x0A, 1, "ʳ", "^r", N}, {0x0B, 1, "°", "^o", N}, {0x0C, 1, "⁻¹", "^-1", N}, {0x0D, 1, "²", "^2", N},
    {0x0E, 1, "ᵀ", "^T", N}, {0x0F, 1, "³", "^3", N},
    {0x10, 1, "(", "(", N}, {0x11, 1, ")", ")", N},
    {0x12, 1, "round(", "round(", N}, {0x13, 1, "pxl-Test(", "pxl-Test(", N},
    {0x14, 1, "augment(", "augment(", N}, {0x15, 1, "rowSwap(", "rowSwap(", N},
    {0x16, 1, "row+(", "row+(", N}, {0x17, 1, "*row(", "*row(", N}, {0x18, 1, "*row+(", "*row+(", N},
    {0x19, 1, "max(", "max(", N}, {0x1A, 1, "min(", "min(", N},
    {0x1B, 1, "R►Pr(", "R>Pr(", N}, {0x1C, 1, "R►Pθ(", "R>Ptheta(", N},
    {0x1D, 1, "P►Rx(", "P>Rx(", N}, {0x1E, 1, "P►Ry(", "P>Ry(", N},
    {0x1F, 1, "median(", "median(", N}, {0x20, 1, "randM(", "randM(", N}, {0x21, 1, "mean(", "mean(", N},
    {0x22, 1, "solve(", "solve(", N}, {0x23, 1, "seq(", "seq(", N}, {0x24, 1, "fnInt(", "fnInt(", N},
    {0x25, 1, "nDeriv(", "nDeriv(", N}, {0x27, 1, "fMin(", "fMin(", N}, {0x28, 1, "fMax(", "fMax(", N},
    {0x29, 1, " ", " ", N}, {0x2A, 1, "\"", "\"", N}, {0x2B, 1, ",", ",", N}, {0x2D, 1, "!", "!", N},
    {0x2E, 1, "CubicReg", "CubicReg", A}, {0x2F, 1, "QuartReg", "QuartReg", A},
    {0x30, 1, "0", "0", N}, {0x31, 1, "1", "1", N}, {0x32, 1, "2", "2", N}, {0x33, 1, "3", "3", N},
    {0x34, 1, "4", "4", N}, {0x35, 1, "5", "5", N}, {0x36, 1, "6", "6", N}, {0x37, 1, "7", "7", N},
    {0x38, 1, "8", "8", N}, {0x39, 1, "9", "9", N}, {0x3A, 1, ".", ".", N},
    {0x3B, 1, "ᴇ", "|E", N}, // the exponent mark: a plain E is the letter
    {0x3C, 1, "or", "or", B}, {0x3D, 1, "xor", "xor", B}, {0x3E, 1, ":", ":", N},
    {0x40, 1, "and", "and", B},
    {0x41, 1, "A", "A", N}, {0x42, 1, "B", "B", N}, {0x43, 1, "C", "C", N}, {0x44, 1, "D", "D", N},
    {0x45, 1, "E", "E", N}, {0x46, 1, "F", "F", N}, {0x47, 1, "G", "G", N}, {0x48, 1, "H", "H", N},
    {0x49, 1, "I", "I", N}, {0x4A, 1, "J", "J", N}, {0x4B, 1, "K", "K", N}, {0x4C, 1, "L", "L", N},
    {0x4D, 1, "M", "M", N}, {0x4E, 1, "N", "N", N}, {0x4F, 1, "O", "O", N}, {0x50, 1, "P", "P", N},
    {0x51, 1, "Q", "Q", N}, {0x52, 1, "R", "R", N}, {0x53, 1, "S", "S", N}, {0x54, 1, "T", "T", N},
    {0x55, 1, "U", "U", N}, {0x56, 1, "V", "V", N}, {0x57, 1, "W", "W", N}, {0x58, 1, "X", "X", N},
    {0x59, 1, "Y", "Y", N}, {0x5A, 1, "Z", "Z", N}, {0x5B, 1, "θ", "theta", N},
    {0x5F, 1, "prgm", "prgm", N},
    {0x64, 1, "Radian", "Radian", N}, {0x65, 1, "Degree", "Degree", N}, {0x66, 1, "Normal", "Normal", N},
    {0x67, 1, "Sci", "Sci", N}, {0x68, 1, "Eng", "Eng", N}, {0x69, 1, "Float", "Float", N},
    {0x6A, 1, "=", "=", N}, {0x6B, 1, "<", "<", N}, {0x6C, 1, ">", ">", N},
    {0x6D, 1, "≤", "<=", N}, {0x6E, 1, "≥", ">=", N}, {0x6F, 1, "≠", "!=", N},
    {0x70, 1, "+", "+", N}, {0x71, 1, "-", "-", N}, // subtraction
    {0x72, 1, "Ans", "Ans", N}, {0x73, 1, "Fix", "Fix", A},
    {0x74, 1, "Split", "Split", N}, // the TI-82's name; a later model's Horiz
    {0x75, 1, "FullScreen", "FullScreen", N}, {0x76, 1, "Func", "Func", N}, {0x77, 1, "Param", "Param", N},
    {0x78, 1, "Polar", "Polar", N}, {0x79, 1, "Seq", "Seq", N}, {0x7A, 1, "IndpntAuto", "IndpntAuto", N},
    {0x7B, 1, "IndpntAsk", "IndpntAsk", N}, {0x7C, 1, "DependAuto", "DependAuto", N},
    {0x7D, 1, "DependAsk", "DependAsk", N},
    {0x7F, 1, "□", "|[]", N}, {0x80, 1, "﹢", "|+", N}, {0x81, 1, "·", "|.", N}, // plot marks
    {0x82, 1, "*", "*", N}, {0x83, 1, "/", "/", N}, {0x84, 1, "Trace", "Trace", N},
    {0x85, 1, "ClrDraw", "ClrDraw", N}, {0x86, 1, "ZStandard", "ZStandard", N}, {0x87, 1, "ZTrig", "ZTrig", N},
    {0x88, 1, "ZBox", "ZBox", N}, {0x89, 1, "Zoom In", "Zoom In", N}, {0x8A, 1, "Zoom Out", "Zoom Out", N},
    {0x8B, 1, "ZSquare", "ZSquare", N}, {0x8C, 1, "ZInteger", "ZInteger", N},
    {0x8D, 1, "ZPrevious", "ZPrevious", N}, {0x8E, 1, "ZDecimal", "ZDecimal", N},
    {0x8F, 1, "ZoomStat", "ZoomStat", N}, {0x90, 1, "ZoomRcl", "ZoomRcl", N},
    {0x91, 1, "PrintScreen", "PrintScreen", N}, {0x92, 1, "ZoomSto", "ZoomSto", N},
    {0x93, 1, "Text(", "Text(", N}, {0x94, 1, "nPr", "nPr", B}, {0x95, 1, "nCr", "nCr", B},
    {0x96, 1, "FnOn", "FnOn", A}, {0x97, 1, "FnOff", "FnOff", A}, {0x98, 1, "StorePic", "StorePic", A},
    {0x99, 1, "RecallPic", "RecallPic", A}, {0x9A, 1, "StoreGDB", "StoreGDB", A},
    {0x9B, 1, "RecallGDB", "RecallGDB", A}, {0x9C, 1, "Line(", "Line(", N},
    {0x9D, 1, "Vertical", "Vertical", A}, {0x9E, 1, "Pt-On(", "Pt-On(", N}, {0x9F, 1, "Pt-Off(", "Pt-Off(", N},
    {0xA0, 1, "Pt-Change(", "Pt-Change(", N}, {0xA1, 1, "Pxl-On(", "Pxl-On(", N},
    {0xA2, 1, "Pxl-Off(", "Pxl-Off(", N}, {0xA3, 1, "Pxl-Change(", "Pxl-Change(", N},
    {0xA4, 1, "Shade(", "Shade(", N}, {0xA5, 1, "Circle(", "Circle(", N},
    {0xA6, 1, "Horizontal", "Horizontal", A}, {0xA7, 1, "Tangent(", "Tangent(", N},
    {0xA8, 1, "DrawInv", "DrawInv", A}, {0xA9, 1, "DrawF", "DrawF", A},
    {0xAB, 1, "rand", "rand", N}, {0xAC, 1, "π", "pi", N}, {0xAD, 1, "getKey", "getKey", N},
    {0xAE, 1, "'", "'", N}, {0xAF, 1, "?", "?", N},
    {0xB0, 1, "⁻", "~", N}, // negation
    {0xB1, 1, "int", "int", A}, {0xB2, 1, "abs", "abs", A}, {0xB3, 1, "det", "det", A},
    {0xB4, 1, "identity", "identity", A}, {0xB5, 1, "dim", "dim", A}, {0xB6, 1, "sum", "sum", A},
    {0xB7, 1, "prod", "prod", A}, {0xB8, 1, "not", "not", A}, // one source: prod( and not(
    {0xB9, 1, "iPart", "iPart", A}, {0xBA, 1, "fPart", "fPart", A},
    {0xBC, 1, "√", "sqrt", N}, {0xBD, 1, "³√", "cbrt", N}, {0xBE, 1, "ln", "ln", A},
    {0xBF, 1, "e^", "e^", N}, {0xC0, 1, "log", "log", A}, {0xC1, 1, "10^", "10^", N},
    {0xC2, 1, "sin", "sin", A}, {0xC3, 1, "sin⁻¹", "sin^-1", A}, {0xC4, 1, "cos", "cos", A},
    {0xC5, 1, "cos⁻¹", "cos^-1", A}, {0xC6, 1, "tan", "tan", A}, {0xC7, 1, "tan⁻¹", "tan^-1", A},
    {0xC8, 1, "sinh", "sinh", A}, {0xC9, 1, "sinh⁻¹", "sinh^-1", A}, {0xCA, 1, "cosh", "cosh", A},
    {0xCB, 1, "cosh⁻¹", "cosh^-1", A}, {0xCC, 1, "tanh", "tanh", A}, {0xCD, 1, "tanh⁻¹", "tanh^-1", A},
    {0xCE, 1, "If", "If", A}, {0xCF, 1, "Then", "Then", N}, {0xD0, 1, "Else", "Else", N},
    {0xD1, 1, "While", "While", A}, {0xD2, 1, "Repeat", "Repeat", A}, {0xD3, 1, "For(", "For(", N},
    {0xD4, 1, "End", "End", N}, {0xD5, 1, "Return", "Return", N}, {0xD6, 1, "Lbl", "Lbl", A},
    {0xD7, 1, "Goto", "Goto", A}, {0xD8, 1, "Pause", "Pause", A}, {0xD9, 1, "Stop", "Stop", N},
    {0xDA, 1, "IS>(", "IS>(", N}, {0xDB, 1, "DS<(", "DS<(", N}, // one document misprints DS>(
    {0xDC, 1, "Input", "Input", A}, {0xDD, 1, "Prompt", "Prompt", A}, {0xDE, 1, "Disp", "Disp", A},
    {0xDF, 1, "DispGraph", "DispGraph", N}, {0xE0, 1, "Output(", "Output(", N},
    {0xE1, 1, "ClrHome", "ClrHome", N}, {0xE2, 1, "Fill(", "Fill(", N}, {0xE3, 1, "SortA(", "SortA(", N},
    {0xE4, 1, "SortD(", "SortD(", N}, {0xE5, 1, "DispTable", "DispTable", N}, {0xE6, 1, "Menu(", "Menu(", N},
    {0xE7, 1, "Send(", "Send(", N}, {0xE8, 1, "Get(", "Get(", N}, {0xE9, 1, "PlotsOn", "PlotsOn", A},
    {0xEA, 1, "PlotsOff", "PlotsOff", A}, {0xEC, 1, "Plot1(", "Plot1(", N}, {0xED, 1, "Plot2(", "Plot2(", N},
    {0xEE, 1, "Plot3(", "Plot3(", N}, {0xF0, 1, "^", "^", N}, {0xF1, 1, "ˣ√", "xroot", N},
    {0xF2, 1, "1-Var Stats", "1-Var Stats", A}, {0xF3, 1, "2-Var Stats", "2-Var Stats", A},
    {0xF4, 1, "LinReg(a+bx)", "LinReg(a+bx)", A}, {0xF5, 1, "ExpReg", "ExpReg", A},
    {0xF6, 1, "LnReg", "LnReg", A}, {0xF7, 1, "PwrReg", "PwrReg", A}, {0xF8, 1, "Med-Med", "Med-Med", A},
    {0xF9, 1, "QuadReg", "QuadReg", A}, {0xFA, 1, "ClrList", "ClrList", A},
    {0xFB, 1, "ClrTable", "ClrTable", N}, {0xFC, 1, "Histogram", "Histogram", N},
    {0xFD, 1, "xyLine", "xyLine", N}, {0xFE, 1, "Scatter", "Scatter", N},
    {0xFF, 1, "LinReg(ax+b)", "LinReg(ax+b)", A},

    // 5C: matrices
    {0x5C00, 2, "[A]", "[A]", N}, {0x5C01, 2, "[B]", "[B]", N}, {0x5C02, 2, "[C]", "[C]", N},
    {0x5C03, 2, "[D]", "[D]", N}, {0x5C04, 2, "[E]", "[E]", N},
    // 5D: lists
    {0x5D00, 2, "L₁", "L1", N}, {0x5D01, 2, "L₂", "L2", N}, {0x5D02, 2, "L₃", "L3", N},
    {0x5D03, 2, "L₄", "L4", N}, {0x5D04, 2, "L₅", "L5", N}, {0x5D05, 2, "L₆", "L6", N},
    // 5E: equations
    {0x5E10, 2, "Y₁", "Y1", N}, {0x5E11, 2, "Y₂", "Y2", N}, {0x5E12, 2, "Y₃", "Y3", N},
    {0x5E13, 2, "Y₄", "Y4", N}, {0x5E14, 2, "Y₅", "Y5", N}, {0x5E15, 2, "Y₆", "Y6", N},
    {0x5E16, 2, "Y₇", "Y7", N}, {0x5E17, 2, "Y₈", "Y8", N}, {0x5E18, 2, "Y₉", "Y9", N},
    {0x5E19, 2, "Y₀", "Y0", N},
    {0x5E20, 2, "X₁ᴛ", "X1T", N}, {0x5E21, 2, "Y₁ᴛ", "Y1T", N}, {0x5E22, 2, "X₂ᴛ", "X2T", N},
    {0x5E23, 2, "Y₂ᴛ", "Y2T", N}, {0x5E24, 2, "X₃ᴛ", "X3T", N}, {0x5E25, 2, "Y₃ᴛ", "Y3T", N},
    {0x5E26, 2, "X₄ᴛ", "X4T", N}, {0x5E27, 2, "Y₄ᴛ", "Y4T", N}, {0x5E28, 2, "X₅ᴛ", "X5T", N},
    {0x5E29, 2, "Y₅ᴛ", "Y5T", N}, {0x5E2A, 2, "X₆ᴛ", "X6T", N}, {0x5E2B, 2, "Y₆ᴛ", "Y6T", N},
    {0x5E40, 2, "r₁", "r1", N}, {0x5E41, 2, "r₂", "r2", N}, {0x5E42, 2, "r₃", "r3", N},
    {0x5E43, 2, "r₄", "r4", N}, {0x5E44, 2, "r₅", "r5", N}, {0x5E45, 2, "r₆", "r6", N},
    {0x5E80, 2, "Uₙ", "Un", N}, {0x5E81, 2, "Vₙ", "Vn", N}, // one source: u and v
    // 60: pictures; 61: graph databases
    {0x6000, 2, "Pic1", "Pic1", N}, {0x6001, 2, "Pic2", "Pic2", N}, {0x6002, 2, "Pic3", "Pic3", N},
    {0x6003, 2, "Pic4", "Pic4", N}, {0x6004, 2, "Pic5", "Pic5", N}, {0x6005, 2, "Pic6", "Pic6", N},
    {0x6100, 2, "GDB1", "GDB1", N}, {0x6101, 2, "GDB2", "GDB2", N}, {0x6102, 2, "GDB3", "GDB3", N},
    {0x6103, 2, "GDB4", "GDB4", N}, {0x6104, 2, "GDB5", "GDB5", N}, {0x6105, 2, "GDB6", "GDB6", N},
    // 62: statistics results
    {0x6201, 2, "RegEq", "RegEq", N}, {0x6202, 2, "n", "n", N}, {0x6203, 2, "x̄", "xbar", N},
    {0x6204, 2, "Σx", "Sigmax", N}, {0x6205, 2, "Σx²", "Sigmax^2", N}, {0x6206, 2, "Sx", "Sx", N},
    {0x6207, 2, "σx", "sigmax", N}, {0x6208, 2, "minX", "minX", N}, {0x6209, 2, "maxX", "maxX", N},
    {0x620A, 2, "minY", "minY", N}, {0x620B, 2, "maxY", "maxY", N}, {0x620C, 2, "ȳ", "ybar", N},
    {0x620D, 2, "Σy", "Sigmay", N}, {0x620E, 2, "Σy²", "Sigmay^2", N}, {0x620F, 2, "Sy", "Sy", N},
    {0x6210, 2, "σy", "sigmay", N}, {0x6211, 2, "Σxy", "Sigmaxy", N}, {0x6212, 2, "r", "r", N},
    {0x6213, 2, "Med", "Med", N}, {0x6214, 2, "Q₁", "Q1", N}, {0x6215, 2, "Q₃", "Q3", N},
    {0x6216, 2, "a", "a", N}, {0x6217, 2, "b", "b", N}, {0x6218, 2, "c", "c", N}, {0x6219, 2, "d", "d", N},
    {0x621A, 2, "e", "e", N}, {0x621B, 2, "x₁", "x1", N}, {0x621C, 2, "x₂", "x2", N},
    {0x621D, 2, "x₃", "x3", N}, {0x621E, 2, "y₁", "y1", N}, {0x621F, 2, "y₂", "y2", N},
    {0x6220, 2, "y₃", "y3", N},
    // The sequence variable n, which the editor shows as n like the sample count 62 02: an
    // italic n here so that the two read back apart.
    {0x6221, 2, "𝑛", "|n", N},
    // 63: window and table settings
    {0x6300, 2, "ZXscl", "ZXscl", N}, {0x6301, 2, "ZYscl", "ZYscl", N}, {0x6302, 2, "Xscl", "Xscl", N},
    {0x6303, 2, "Yscl", "Yscl", N}, {0x6304, 2, "UₙStart", "UnStart", N}, {0x6305, 2, "VₙStart", "VnStart", N},
    {0x6306, 2, "Uₙ₋₁", "Un-1", N}, {0x6307, 2, "Vₙ₋₁", "Vn-1", N}, {0x6308, 2, "ZUₙStart", "ZUnStart", N},
    {0x6309, 2, "ZVₙStart", "ZVnStart", N}, {0x630A, 2, "Xmin", "Xmin", N}, {0x630B, 2, "Xmax", "Xmax", N},
    {0x630C, 2, "Ymin", "Ymin", N}, {0x630D, 2, "Ymax", "Ymax", N}, {0x630E, 2, "Tmin", "Tmin", N},
    {0x630F, 2, "Tmax", "Tmax", N}, {0x6310, 2, "θmin", "thetamin", N}, {0x6311, 2, "θmax", "thetamax", N},
    {0x6312, 2, "ZXmin", "ZXmin", N}, {0x6313, 2, "ZXmax", "ZXmax", N}, {0x6314, 2, "ZYmin", "ZYmin", N},
    {0x6315, 2, "ZYmax", "ZYmax", N}, {0x6316, 2, "Zθmin", "Zthetamin", N}, {0x6317, 2, "Zθmax", "Zthetamax", N},
    {0x6318, 2, "ZTmin", "ZTmin", N}, {0x6319, 2, "ZTmax", "ZTmax", N},
    {0x631A, 2, "TblMin", "TblMin", N}, // other source: TblStart (a later name)
    {0x631B, 2, "nMin", "nMin", N},
    {0x631C, 2, "ZnMin", "ZnMin", N}, // other source: ZPlotStart (a later name)
    {0x631D, 2, "nMax", "nMax", N}, {0x631E, 2, "ZnMax", "ZnMax", N}, {0x631F, 2, "nStart", "nStart", N},
    {0x6320, 2, "ZnStart", "ZnStart", N}, // other source: ZnMin (a later name)
    {0x6321, 2, "ΔTbl", "DeltaTbl", N}, {0x6322, 2, "Tstep", "Tstep", N}, {0x6323, 2, "θstep", "thetastep", N},
    {0x6324, 2, "ZTstep", "ZTstep", N}, {0x6325, 2, "Zθstep", "Zthetastep", N}, {0x6326, 2, "ΔX", "DeltaX", N},
    {0x6327, 2, "ΔY", "DeltaY", N}, {0x6328, 2, "XFact", "XFact", N}, {0x6329, 2, "YFact", "YFact", N},
    {0x632A, 2, "TblInput", "TblInput", N},
    // 7E: graph format words
    {0x7E00, 2, "Sequential", "Sequential", N}, {0x7E01, 2, "Simul", "Simul", N},
    {0x7E02, 2, "PolarGC", "PolarGC", N}, {0x7E03, 2, "RectGC", "RectGC", N},
    {0x7E04, 2, "CoordOn", "CoordOn", N}, {0x7E05, 2, "CoordOff", "CoordOff", N},
    {0x7E06, 2, "Connected", "Connected", N}, {0x7E07, 2, "Dot", "Dot", N},
    {0x7E08, 2, "AxesOn", "AxesOn", N}, {0x7E09, 2, "AxesOff", "AxesOff", N},
    {0x7E0A, 2, "GridOn", "GridOn", N}, {0x7E0B, 2, "GridOff", "GridOff", N},
    {0x7E0C, 2, "LabelOn", "LabelOn", N}, {0x7E0D, 2, "LabelOff", "LabelOff", N},
    {0x7E0E, 2, "Web", "Web", N}, {0x7E0F, 2, "Time", "Time", N},
};
// The row count is the table's size in bytes over that of one row, so it follows when rows are
// added or removed. It is taken here because the initializer above is what fixes the array's
// length; code that sees only a declaration without a bound cannot use sizeof on it. A const at
// namespace scope is private to its source file in C++ unless it was declared extern before, so
// for other files to link to this count or to the table, such a declaration must come before the
// definition.
const size_t ntokens82 = sizeof tokens82 / sizeof tokens82[0];
