// Reading TAP images of the ZX Spectrum: records, early ends, header names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "image_files.h"
#include "temporary_directory.h"
#include "zxtape.h"

namespace {

class TapReading : public testing::Test {
protected:
	std::unique_ptr<Tape> load(const Bytes& image)
	{
		return std::unique_ptr<Tape>(Tape::load(files.write("image.tap", image).c_str()));
	}

	static Bytes bytesOf(const Tape::Block& block)
	{
		return Bytes(block.data, block.data + block.length);
	}

	static void expectBlocks(const Tape& tape, const std::vector<Bytes>& expected)
	{
		ASSERT_EQ(tape.getBlockCount(), static_cast<int>(expected.size()));
		EXPECT_EQ(&tape.getRules(), &ZXTAP::rules);
		for (int id = 0; id < tape.getBlockCount(); id++) {
			const Tape::Block& block = tape.getBlock(id);
			EXPECT_EQ(bytesOf(block), expected[id]) << "block " << id;
		}
	}

	TemporaryDirectory files;
};

// A BASIC program as the Spectrum saves it: a 19-byte header (flag, type,
// name, lengths, checksum) and a data block (flag 0xFF, bytes, checksum).
const Bytes kHeader = Bytes{0x00, 0x00} + text("HELLO     ")
	+ Bytes{0x05, 0x01, 0x0A, 0x00, 0x05, 0x01, 0x77};

Bytes
dataBlock(size_t length)
{
	Bytes block(length);
	block.front() = 0xFF;
	for (size_t i = 1; i < length; i++)
		block[i] = static_cast<uint8_t>(i);
	return block;
}

}  // namespace


TEST_F(TapReading, RecordsBecomeBlocksWithAllTheirBytes)
{
	// Length bytes 0x13 0x00, then 0x05 0x01: 19 and 261 bytes.
	const Bytes data = dataBlock(261);
	const Bytes image = Bytes{0x13, 0x00} + kHeader + Bytes{0x05, 0x01} + data;
	std::unique_ptr<Tape> tape = load(image);
	expectBlocks(*tape, {kHeader, data});
	EXPECT_EQ(tape->getBlock(0).length, 19);
	EXPECT_EQ(tape->getBlock(1).length, 261);
}


TEST_F(TapReading, LengthIsLowByteFirst)
{
	std::unique_ptr<Tape> tape = load(Bytes{0x00, 0x01} + dataBlock(256));
	expectBlocks(*tape, {dataBlock(256)});
}


TEST_F(TapReading, EmptyRecordIsAnUnnamedDataBlock)
{
	std::unique_ptr<Tape> tape = load(tapRecord({}) + tapRecord(kHeader));
	expectBlocks(*tape, {{}, kHeader});
	const Tape::Block& empty = tape->getBlock(0);
	EXPECT_FALSE(empty.isFile());
	EXPECT_FALSE(empty.isControl());
	EXPECT_EQ(empty.getName(), "DATA");
}


TEST_F(TapReading, EmptyFileGivesAnEmptyTape)
{
	EXPECT_EQ(load({})->getBlockCount(), 0);
}


// Cuts the program after every byte: a block is there once its two length
// bytes are; it keeps its declared length, zeros standing for what is missing.
TEST_F(TapReading, ImageCutAnywhereKeepsWhatWasThere)
{
	const std::vector<Bytes> records{kHeader, dataBlock(40), {}, dataBlock(3)};
	Bytes image;
	std::vector<size_t> dataOffsets;
	for (const Bytes& record : records) {
		dataOffsets.push_back(image.size() + 2);
		image = image + tapRecord(record);
	}

	for (size_t cut = 0; cut <= image.size(); cut++) {
		std::vector<Bytes> expected;
		for (size_t i = 0; i < records.size() && dataOffsets[i] <= cut; i++) {
			Bytes block = records[i];
			for (size_t j = cut - dataOffsets[i]; j < block.size(); j++)
				block[j] = 0;
			expected.push_back(block);
		}
		SCOPED_TRACE(testing::Message() << "cut after " << cut << " bytes");
		expectBlocks(*load(Bytes(image.begin(), image.begin() + cut)), expected);
	}
}


TEST_F(TapReading, HeaderIsToldByItsFlagAndNamedByTenBytes)
{
	struct Case {
		const char* what;
		Bytes block;
		bool header;
		std::string name;
	};
	const Case cases[] = {
		{"standard header", kHeader, true, "HELLO     "},
		{"zero at offset 5", Bytes{0x00, 0x03} + text("ABC") + Bytes{0x00} + text("DEFGHIJ"), true, "ABC"},
		{"six bytes", Bytes{0x00, 0x03} + text("GAME"), true, "GAME"},
		{"two bytes", Bytes{0x00, 0x00}, true, ""},
		{"flag only", Bytes{0x00}, true, ""},
		{"name runs on", Bytes{0x00, 0x00} + text("ABCDEFGHIJKLMNOP"), true, "ABCDEFGHIJ"},
		{"data flag", Bytes{0xFF, 0x00} + text("HELLO     "), false, "DATA"},
		{"other flag", Bytes{0x01, 0x00} + text("HELLO     "), false, "DATA"},
	};
	for (const Case& c : cases) {
		std::unique_ptr<Tape> tape = load(tapRecord(c.block));
		const Tape::Block& block = tape->getBlock(0);
		SCOPED_TRACE(c.what);
		EXPECT_EQ(block.isFile(), c.header);
		EXPECT_EQ(block.isControl(), c.header);
		EXPECT_EQ(block.getName(), c.name);
	}
}


// Each record stands from its length field to its last byte; a record the
// image cuts short takes only what is there.
TEST_F(TapReading, PlacementsCoverEachRecordFromItsLengthField)
{
	const Bytes image = Bytes{0x13, 0x00} + kHeader + Bytes{0x05, 0x00} + dataBlock(3);
	std::unique_ptr<Tape> tape = load(image);

	ASSERT_EQ(tape->getBlockCount(), 2);
	EXPECT_EQ(tape->getPlacement(0).offset, 0u);
	EXPECT_EQ(tape->getPlacement(0).length, 2 + kHeader.size());
	EXPECT_EQ(tape->getPlacement(1).offset, 2 + kHeader.size());
	EXPECT_EQ(tape->getPlacement(1).length, 2u + 3u);
}
