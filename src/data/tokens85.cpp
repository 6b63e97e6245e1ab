// The TI-85's tokens: the one-byte tokens (Lbl and Goto among them: the code reads their
// label), the system variables 3D xx, and the names stored with the counted name tokens 32,
// 3B and 3C. Each with its Unicode spelling, an ASCII spelling no other token of the model
// shares, and its spacing (only the spaces after sin, cos, tan, tan⁻¹ and log are seen in
// text a real calculator wrote; the others follow two libraries). The payload tokens (2D
// strings, 33-3A names, 3E conversions, 44 numbers) and the end of line 6F are not rows.
#include "data/tokentables.h"

namespace {
// The three short names keep the rows below narrow enough to read as a table, and the unnamed
// namespace keeps them local, so another table can define the same letters without a clash at link
// time. B is used for the word operators or, xor and and: they stand between two operands, and
// without a space on both sides a listing of x or y would run together as xory. A suits a word
// whose operand follows directly, as in Lbl or sin. N adds nothing, which is right for symbols,
// for variables and for functions written with a bracket.
constexpr tokspace N = tokspace::NONE, A = tokspace::AFTER, B = tokspace::BOTH;
}

// The rows run in ascending code order, and a two-byte code keeps its prefix in the high half:
// 3D02 with length 2 is the byte 3D, then 02, and reads xScl. The length must agree with the code,
// and 3D alone has no row. Spellings need not be free of common beginnings, so matching text
// against them has to prefer the longest: <= is the one token 53, but taking the first fit could
// split it into < (51) and = (3F). Subtraction 61 and negation A1 are different tokens, hence -
// for one and ~ for the other in ASCII.
const tokrow tokens85[] = {
    {0x01, 1, "►Rec", ">Rec", N}, {0x02, 1, "►Pol", ">Pol", N}, {0x03, 1, "►Cyl", ">Cyl", N},
    {0x04, 1, "►Sph", ">Sph", N}, {0x05, 1, "►DMS", ">DMS", N}, {0x06, 1, "►Bin", ">Bin", N},
    {0x07, 1, "►Hex", ">Hex", N}, {0x08, 1, "►Oct", ">Oct", N}, {0x09, 1, "►Dec", ">Dec", N},
    {0x0A, 1, "►Frac", ">Frac", N}, {0x0B, 1, "→", "->", N},
    {0x0C, 1, "[", "[", N}, {0x0D, 1, "]", "]", N}, {0x0E, 1, "{", "{", N}, {0x0F, 1, "}", "}", N},
    {0x10, 1, "(", "(", N}, {0x11, 1, ")", ")", N},
    {0x12, 1, "round", "round", N}, // one source: round(
    {0x13, 1, "max", "max", N}, {0x14, 1, "min", "min", N}, {0x15, 1, "mod", "mod", N},
    {0x16, 1, "cross", "cross", N}, {0x17, 1, "dot", "dot", N}, {0x18, 1, "aug", "aug", N},
    {0x19, 1, "rSwap", "rSwap", N}, {0x1A, 1, "rAdd", "rAdd", N}, {0x1B, 1, "multR", "multR", N},
    {0x1C, 1, "mRAdd", "mRAdd", N}, {0x1D, 1, "sub", "sub", N}, {0x1E, 1, "lcm", "lcm", N},
    {0x1F, 1, "gcd", "gcd", N}, {0x20, 1, "simult", "simult", N}, {0x21, 1, "inter", "inter", N},
    {0x22, 1, "pEval", "pEval", N}, {0x23, 1, "randM", "randM", N}, {0x24, 1, "seq", "seq", N},
    {0x25, 1, "evalF", "evalF", N}, {0x26, 1, "fnInt", "fnInt", N}, {0x27, 1, "arc", "arc", N},
    {0x28, 1, "fMin", "fMin", N}, {0x29, 1, "fMax", "fMax", N}, {0x2A, 1, "der1", "der1", N},
    {0x2B, 1, "der2", "der2", N}, {0x2C, 1, "nDer", "nDer", N}, {0x2E, 1, "∠", "/_", N},
    {0x2F, 1, ",", ",", N}, {0x30, 1, "or", "or", B}, {0x31, 1, "xor", "xor", B},
    {0x3F, 1, "=", "=", N}, // an equation's equals sign
    {0x40, 1, "and", "and", B}, {0x41, 1, "rand", "rand", N}, {0x42, 1, "π", "pi", N},
    {0x43, 1, "getKy", "getKy", N}, {0x45, 1, "%", "%", N}, {0x46, 1, "!", "!", N},
    {0x47, 1, "ʳ", "^r", N}, {0x48, 1, "°", "^o", N}, {0x49, 1, "⁻¹", "^-1", N}, {0x4A, 1, "²", "^2", N},
    {0x4B, 1, "ᵀ", "^T", N}, {0x4C, 1, "Menu", "Menu", N}, // followed by its own ( token
    {0x4D, 1, "P2Reg", "P2Reg", N}, {0x4E, 1, "P3Reg", "P3Reg", N}, {0x4F, 1, "P4Reg", "P4Reg", N},
    {0x50, 1, "==", "==", N}, {0x51, 1, "<", "<", N}, {0x52, 1, ">", ">", N},
    {0x53, 1, "≤", "<=", N}, {0x54, 1, "≥", ">=", N}, {0x55, 1, "≠", "!=", N},
    {0x56, 1, "Radian", "Radian", N}, {0x57, 1, "Degree", "Degree", N}, {0x58, 1, "Normal", "Normal", N},
    {0x59, 1, "Sci", "Sci", N}, {0x5A, 1, "Eng", "Eng", N}, {0x5B, 1, "Float", "Float", N},
    {0x5C, 1, "Fix", "Fix", N}, {0x5D, 1, "RectV", "RectV", N}, {0x5E, 1, "CylV", "CylV", N},
    {0x5F, 1, "SphereV", "SphereV", N}, {0x60, 1, "+", "+", N}, {0x61, 1, "-", "-", N}, // subtraction
    {0x62, 1, "Func", "Func", N}, {0x63, 1, "Param", "Param", N}, {0x64, 1, "Pol", "Pol", N},
    {0x65, 1, "DifEq", "DifEq", N}, {0x66, 1, "Bin", "Bin", N}, {0x67, 1, "Oct", "Oct", N},
    {0x68, 1, "Hex", "Hex", N}, {0x69, 1, "Dec", "Dec", N}, {0x6A, 1, "RectC", "RectC", N},
    {0x6B, 1, "PolarC", "PolarC", N}, {0x6C, 1, "dxDer1", "dxDer1", N}, {0x6D, 1, "dxNDer", "dxNDer", N},
    {0x6E, 1, ":", ":", N}, {0x70, 1, "*", "*", N}, {0x71, 1, "/", "/", N},
    {0x72, 1, "SeqG", "SeqG", N}, {0x73, 1, "SimulG", "SimulG", N}, {0x74, 1, "PolarGC", "PolarGC", N},
    {0x75, 1, "RectGC", "RectGC", N}, {0x76, 1, "CoordOn", "CoordOn", N}, {0x77, 1, "CoordOff", "CoordOff", N},
    {0x78, 1, "DrawLine", "DrawLine", N}, {0x79, 1, "DrawDot", "DrawDot", N}, {0x7A, 1, "AxesOn", "AxesOn", N},
    {0x7B, 1, "AxesOff", "AxesOff", N}, {0x7C, 1, "GridOn", "GridOn", N}, {0x7D, 1, "GridOff", "GridOff", N},
    {0x7E, 1, "LabelOn", "LabelOn", N}, {0x7F, 1, "LabelOff", "LabelOff", N},
    {0x80, 1, "nPr", "nPr", N}, {0x81, 1, "nCr", "nCr", N}, {0x82, 1, "Trace", "Trace", N},
    {0x83, 1, "ClDrw", "ClDrw", N}, {0x84, 1, "ZStd", "ZStd", N}, {0x85, 1, "ZTrig", "ZTrig", N},
    {0x86, 1, "ZFit", "ZFit", N}, {0x87, 1, "ZIn", "ZIn", N}, {0x88, 1, "ZOut", "ZOut", N},
    {0x89, 1, "ZSqr", "ZSqr", N}, {0x8A, 1, "ZInt", "ZInt", N}, {0x8B, 1, "ZPrev", "ZPrev", N},
    {0x8C, 1, "ZDecm", "ZDecm", N}, {0x8D, 1, "ZRcl", "ZRcl", N}, {0x8E, 1, "PrtScrn", "PrtScrn", N},
    {0x8F, 1, "DrawF", "DrawF", N}, {0x90, 1, "FnOn", "FnOn", A}, {0x91, 1, "FnOff", "FnOff", A},
    {0x92, 1, "StPic", "StPic", N}, {0x93, 1, "RcPic", "RcPic", N}, {0x94, 1, "StGDB", "StGDB", N},
    {0x95, 1, "RcGDB", "RcGDB", N}, {0x96, 1, "Line", "Line", N}, {0x97, 1, "Vert", "Vert", N},
    {0x98, 1, "PtOn", "PtOn", N}, {0x99, 1, "PtOff", "PtOff", N}, {0x9A, 1, "PtChg", "PtChg", N},
    {0x9B, 1, "Shade", "Shade", N}, {0x9C, 1, "Circl", "Circl", N}, {0x9D, 1, "Axes", "Axes", N},
    {0x9E, 1, "TanLn", "TanLn", N}, {0x9F, 1, "DrInv", "DrInv", N}, {0xA0, 1, "√", "sqrt", N},
    {0xA1, 1, "⁻", "~", N}, // negation
    {0xA2, 1, "abs", "abs", N}, {0xA3, 1, "iPart", "iPart", N}, {0xA4, 1, "fPart", "fPart", N},
    {0xA5, 1, "int", "int", N}, {0xA6, 1, "ln", "ln", A}, {0xA7, 1, "e^", "e^", N},
    {0xA8, 1, "log", "log", A},     // the space seen
    {0xA9, 1, "10^", "10^", N},     // the calculator shows a small 10 before ^
    {0xAA, 1, "sin", "sin", A},     // the space seen
    {0xAB, 1, "sin⁻¹", "sin^-1", A}, {0xAC, 1, "cos", "cos", A}, // the space seen
    {0xAD, 1, "cos⁻¹", "cos^-1", A}, {0xAE, 1, "tan", "tan", A}, {0xAF, 1, "tan⁻¹", "tan^-1", A}, // seen
    {0xB0, 1, "sinh", "sinh", A}, {0xB1, 1, "sinh⁻¹", "sinh^-1", A}, {0xB2, 1, "cosh", "cosh", A},
    {0xB3, 1, "cosh⁻¹", "cosh^-1", A}, {0xB4, 1, "tanh", "tanh", A}, {0xB5, 1, "tanh⁻¹", "tanh^-1", A},
    {0xB6, 1, "sign", "sign", A}, {0xB7, 1, "det", "det", A}, {0xB8, 1, "ident", "ident", N},
    {0xB9, 1, "unitV", "unitV", N}, {0xBA, 1, "norm", "norm", N}, {0xBB, 1, "rnorm", "rnorm", N},
    {0xBC, 1, "cnorm", "cnorm", N}, {0xBD, 1, "ref", "ref", N}, {0xBE, 1, "rref", "rref", N},
    {0xBF, 1, "dim", "dim", N}, {0xC0, 1, "dimL", "dimL", N}, {0xC1, 1, "sum", "sum", N},
    {0xC2, 1, "prod", "prod", N}, {0xC3, 1, "sortA", "sortA", N}, {0xC4, 1, "sortD", "sortD", N},
    {0xC5, 1, "li►vc", "li>vc", N}, {0xC6, 1, "vc►li", "vc>li", N}, {0xC7, 1, "lngth", "lngth", N},
    {0xC8, 1, "conj", "conj", N}, {0xC9, 1, "real", "real", N}, {0xCA, 1, "imag", "imag", N},
    {0xCB, 1, "angle", "angle", N}, {0xCC, 1, "not", "not", N}, {0xCD, 1, "rotR", "rotR", N},
    {0xCE, 1, "rotL", "rotL", N}, {0xCF, 1, "shftR", "shftR", N}, {0xD0, 1, "shftL", "shftL", N},
    {0xD1, 1, "eigVl", "eigVl", N}, {0xD2, 1, "eigVc", "eigVc", N}, {0xD3, 1, "cond", "cond", N},
    {0xD4, 1, "poly", "poly", N}, {0xD5, 1, "fcstx", "fcstx", N}, {0xD6, 1, "fcsty", "fcsty", N},
    {0xD7, 1, "eval", "eval", A}, {0xD8, 1, "If", "If", A}, {0xD9, 1, "Then", "Then", N},
    {0xDA, 1, "Else", "Else", N}, {0xDB, 1, "While", "While", A}, {0xDC, 1, "Repeat", "Repeat", A},
    {0xDD, 1, "For", "For", N}, {0xDE, 1, "End", "End", N}, {0xDF, 1, "Return", "Return", N},
    {0xE0, 1, "Lbl", "Lbl", A},   // then the label's text and 00
    {0xE1, 1, "Goto", "Goto", A}, // then two cache bytes, the label's text and 00
    {0xE2, 1, "Pause", "Pause", A}, {0xE3, 1, "Stop", "Stop", N}, {0xE4, 1, "IS>", "IS>", N},
    {0xE5, 1, "DS<", "DS<", N}, {0xE6, 1, "Input", "Input", A}, {0xE7, 1, "Prompt", "Prompt", A},
    {0xE8, 1, "InpSt", "InpSt", A}, {0xE9, 1, "Disp", "Disp", A}, {0xEA, 1, "DispG", "DispG", N},
    {0xEB, 1, "Outpt", "Outpt", N}, // followed by its own ( token
    {0xEC, 1, "ClLCD", "ClLCD", N}, {0xED, 1, "Eq►St", "Eq>St", N}, {0xEE, 1, "St►Eq", "St>Eq", N},
    {0xEF, 1, "Fill", "Fill", N}, {0xF0, 1, "^", "^", N}, {0xF1, 1, "ˣ√", "xroot", N},
    {0xF2, 1, "Solver", "Solver", N}, {0xF3, 1, "OneVar", "OneVar", N}, {0xF4, 1, "LinR", "LinR", N},
    {0xF5, 1, "ExpR", "ExpR", N}, {0xF6, 1, "LnR", "LnR", N}, {0xF7, 1, "PwrR", "PwrR", N},
    {0xF8, 1, "ShwSt", "ShwSt", N}, {0xF9, 1, "Hist", "Hist", N}, {0xFA, 1, "xyLine", "xyLine", N},
    {0xFB, 1, "Scatter", "Scatter", N}, {0xFC, 1, "SortX", "SortX", N}, {0xFD, 1, "SortY", "SortY", N},
    {0xFE, 1, "LU", "LU", N},

    // 3D: system variables (only xScl, yScl and xMin to yMax seen in real files; 3D 35 doubtful)
    {0x3D00, 2, "zxScl", "zxScl", N}, {0x3D01, 2, "zyScl", "zyScl", N}, {0x3D02, 2, "xScl", "xScl", N},
    {0x3D03, 2, "yScl", "yScl", N}, {0x3D04, 2, "xMin", "xMin", N}, {0x3D05, 2, "xMax", "xMax", N},
    {0x3D06, 2, "yMin", "yMin", N}, {0x3D07, 2, "yMax", "yMax", N}, {0x3D08, 2, "tMin", "tMin", N},
    {0x3D09, 2, "tMax", "tMax", N}, {0x3D0A, 2, "tStep", "tStep", N}, {0x3D0B, 2, "θStep", "thetaStep", N},
    {0x3D0C, 2, "ztStep", "ztStep", N}, {0x3D0D, 2, "zθStep", "zthetaStep", N}, {0x3D0E, 2, "tPlot", "tPlot", N},
    {0x3D0F, 2, "θMin", "thetaMin", N}, {0x3D10, 2, "θMax", "thetaMax", N}, {0x3D11, 2, "zxMin", "zxMin", N},
    {0x3D12, 2, "zxMax", "zxMax", N}, {0x3D13, 2, "zyMin", "zyMin", N}, {0x3D14, 2, "zyMax", "zyMax", N},
    {0x3D15, 2, "ztPlot", "ztPlot", N}, {0x3D16, 2, "zθMin", "zthetaMin", N}, {0x3D17, 2, "zθMax", "zthetaMax", N},
    {0x3D18, 2, "ztMin", "ztMin", N}, {0x3D19, 2, "ztMax", "ztMax", N}, {0x3D1A, 2, "lower", "lower", N},
    {0x3D1B, 2, "upper", "upper", N}, {0x3D1C, 2, "Δx", "Deltax", N}, {0x3D1D, 2, "Δy", "Deltay", N},
    {0x3D1E, 2, "xFact", "xFact", N}, {0x3D1F, 2, "yFact", "yFact", N}, {0x3D20, 2, "difTol", "difTol", N},
    {0x3D21, 2, "tol", "tol", N}, {0x3D22, 2, "δ", "delta", N}, {0x3D23, 2, "Na", "Na", N},
    {0x3D24, 2, "k", "k", N}, {0x3D25, 2, "Cc", "Cc", N}, {0x3D26, 2, "ec", "ec", N},
    {0x3D27, 2, "Rc", "Rc", N}, {0x3D28, 2, "Gc", "Gc", N}, {0x3D29, 2, "g", "g", N},
    {0x3D2A, 2, "Me", "Me", N}, {0x3D2B, 2, "Mp", "Mp", N}, {0x3D2C, 2, "Mn", "Mn", N},
    {0x3D2D, 2, "µ0", "mu0", N}, {0x3D2E, 2, "ε0", "eps0", N}, {0x3D2F, 2, "h", "h", N},
    {0x3D30, 2, "c", "c", N}, {0x3D31, 2, "u", "u", N}, {0x3D32, 2, "e", "e", N},
    {0x3D33, 2, "xStat", "xStat", N}, {0x3D34, 2, "yStat", "yStat", N},
    {0x3D35, 2, "Plot", "Plot", N}, // doubtful: a later model has fStat here
};
// The count has to be worked out here, after the initializer: the header declares the array
// without a size, so sizeof on it does not compile in other files. Dividing the bytes of the whole
// table by those of one row gives the rows, so three rows of 32 bytes would give 96 / 32 = 3, and
// a row added or removed changes the count by itself. The table has no end marker, so a loop over
// it must stop at this count. The header must stay included: a const at namespace scope is
// otherwise private to its file, and its extern declarations make these visible to the linker.
const size_t ntokens85 = sizeof tokens85 / sizeof tokens85[0];

// The names 32 (built-in variables), 3B (equations; y1-y99, xt1-xt99, yt1-yt99 and r1-r99 are
// a rule in the code) and 3C (Ans and statistics results) store, with a length byte.
const namerow names85[] = {
    {0x32, "x", "x"}, {0x32, "y", "y"}, {0x32, "t", "t"}, {0x32, "r", "r"}, {0x32, "θ", "theta"},
    {0x32, "Q1", "Q1"}, {0x32, "Q2", "Q2"}, {0x32, "Q3", "Q3"}, {0x32, "Q4", "Q4"}, {0x32, "Q5", "Q5"},
    {0x32, "Q6", "Q6"}, {0x32, "Q7", "Q7"}, {0x32, "Q8", "Q8"}, {0x32, "Q9", "Q9"},
    {0x32, "QI1", "QI1"}, {0x32, "QI2", "QI2"}, {0x32, "QI3", "QI3"}, {0x32, "QI4", "QI4"},
    {0x32, "QI5", "QI5"}, {0x32, "QI6", "QI6"}, {0x32, "QI7", "QI7"}, {0x32, "QI8", "QI8"},
    {0x32, "QI9", "QI9"}, {0x32, "exp", "exp"}, {0x32, "eqn", "eqn"},
    {0x3B, "Q'1", "Q'1"}, {0x3B, "Q'2", "Q'2"}, {0x3B, "Q'3", "Q'3"}, {0x3B, "Q'4", "Q'4"},
    {0x3B, "Q'5", "Q'5"}, {0x3B, "Q'6", "Q'6"}, {0x3B, "Q'7", "Q'7"}, {0x3B, "Q'8", "Q'8"},
    {0x3B, "Q'9", "Q'9"},
    {0x3C, "Ans", "Ans"}, {0x3C, "a", "a"}, {0x3C, "b", "b"}, {0x3C, "corr", "corr"}, {0x3C, "n", "n"},
    {0x3C, "PRegC", "PRegC"}, {0x3C, "RegEq", "RegEq"}, {0x3C, "Sx", "Sx"}, {0x3C, "Sy", "Sy"},
    {0x3C, "σx", "sigmax"}, {0x3C, "σy", "sigmay"}, {0x3C, "Σx", "Sigmax"}, {0x3C, "Σx²", "Sigmax^2"},
    {0x3C, "Σxy", "Sigmaxy"}, {0x3C, "Σy", "Sigmay"}, {0x3C, "Σy²", "Sigmay^2"}, {0x3C, "x̄", "xbar"},
    {0x3C, "ȳ", "ybar"},
};
// This counts the rows above, not every name the three tokens can carry, since numbered equations
// such as y1 have no row. A name is identified by its token together with its spelling, so a new
// row needs the right one of 32, 3B and 3C. Comparisons must respect case: sigmax stands for σx
// but Sigmax for Σx. The length of a spelling here is no guide to the length byte stored with a
// name either, because θ takes two bytes in UTF-8 and its ASCII form theta takes five.
const size_t nnames85 = sizeof names85 / sizeof names85[0];
