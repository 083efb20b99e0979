// The picture and native files a conversion writes. A result made of several
// files goes into one TFileSetWriter, so it is written whole or not at all.
#pragma once

#include <string>

class TFileSetWriter;
class TKvBitmap;
class TKvStream;

// BMP in the result's own depth, PNG with the program's text chunk at
// compression 9, GIF with its palette as the global colour map ("Too many
// colors" above 8 bits): each adds its file to AFiles.
void SaveKvBitmapBMP(TKvBitmap& ABitmap, const std::string& AFileName, TFileSetWriter& AFiles);
void SaveKvBitmapPNG(TKvBitmap& ABitmap, const std::string& AFileName, TFileSetWriter& AFiles);
void SaveKvBitmapGIF(TKvBitmap& ABitmap, const std::string& AFileName, TFileSetWriter& AFiles);
// A BMP file on its own.
void SaveKvBitmapBMP(TKvBitmap& ABitmap, const std::string& AFileName);

// The file of frame AIndex of a picture saved as AFileName: the frame's
// number goes before the extension (pic.png: pic.0.png, pic.1.png).
// Interactive saving and batch conversion both use it.
std::string KvFrameFileName(const std::string& AFileName, int AIndex);

// Adds a native output stream and its sub-streams to AFiles: AFileName is
// adjusted and stored into the stream by the stream itself, the sub-streams
// go beside it, each under its own extension in place of the stream's whole
// extension (x.odd.ss4 and x.eve.ss4). Returns the name of the stream's file.
// Interactive saving and batch conversion both use it, so both name files
// alike.
std::string SaveKvStream(TKvStream& AStream, const std::string& AFileName, TFileSetWriter& AFiles);
// The same, written at once as a set of its own.
std::string SaveKvStream(TKvStream& AStream, const std::string& AFileName);

// The name the window offers for a file made from the picture APictureName
// (its bare name, "" for none): the picture's name without its extension,
// "Unnamed" for none, then AExt (".png"). It keeps the bytes of the
// picture's name, as the batch does, also where they are no UTF-8.
std::string KvOfferedFileName(const std::string& APictureName, const std::string& AExt);

// A file name as a dialog that works in text shows it: each byte that starts
// no UTF-8 character becomes U+FFFD.
std::string KvShownFileName(const std::string& AName);

// The file a dialog answered (AAnswer, UTF-8) when it was offered the name
// AOffered (bytes, shown as KvShownFileName shows them): the answer's
// beginning and end that still read as the offer was shown keep the offer's
// bytes, and what the user typed between them is UTF-8. A name taken as
// offered keeps its bytes whole, in whatever folder; one the user changed in
// the middle (a word added before the extension) keeps those of the rest.
std::string KvAnsweredFileName(const std::string& AOffered, const std::string& AAnswer);
