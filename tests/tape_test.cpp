// The tape model: blocks own their bytes, tapes own their blocks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Tape.h"

namespace {

// A block of a made-up format that logs its destruction.
class LoggingBlock : public Tape::Block {
public:
	LoggingBlock(int length, std::string label, std::vector<std::string>* log)
		:
		Tape::Block(length),
		label(std::move(label)),
		log(log)
	{
	}

	~LoggingBlock() override
	{
		if (log != NULL)
			log->push_back(label);
	}

	bool isFile() const override { return false; }
	bool isControl() const override { return false; }
	const std::string getName() const override { return label; }
	bool passesCheck() const override { return false; }

	std::string label;
	std::vector<std::string>* log;
};

// A tape of that format, filled by the test as a reader would fill it.
class LoggingTape : public Tape {
public:
	void append(Tape::Block* block) { blocks.push_back(block); }
};

LoggingBlock
blockOf(const std::vector<uint8_t>& bytes, const std::string& label = "block")
{
	LoggingBlock block(static_cast<int>(bytes.size()), label, NULL);
	std::copy(bytes.begin(), bytes.end(), block.data);
	return block;
}

std::vector<uint8_t>
bytesOf(const Tape::Block& block)
{
	return std::vector<uint8_t>(block.data, block.data + block.length);
}

}  // namespace


TEST(TapeBlock, EmptyBlockHasARealArray)
{
	LoggingBlock empty(0, "empty", NULL);
	EXPECT_EQ(empty.length, 0);
	EXPECT_TRUE(empty.data != NULL);

	LoggingBlock copy(empty);
	EXPECT_EQ(copy.length, 0);
	EXPECT_TRUE(copy.data != NULL);

	LoggingBlock target = blockOf({1, 2, 3});
	target = empty;
	EXPECT_EQ(target.length, 0);
	EXPECT_TRUE(target.data != NULL);
}


TEST(TapeBlock, NewBlockHoldsZeros)
{
	LoggingBlock block(300, "fresh", NULL);
	EXPECT_EQ(bytesOf(block), std::vector<uint8_t>(300, 0));
}


TEST(TapeBlock, CopyHasItsOwnBytes)
{
	auto original = std::make_unique<LoggingBlock>(blockOf({1, 2, 3}));
	LoggingBlock copy(*original);
	EXPECT_NE(copy.data, original->data);
	EXPECT_EQ(bytesOf(copy), (std::vector<uint8_t>{1, 2, 3}));

	copy.data[0] = 9;
	EXPECT_EQ(original->data[0], 1);
	original.reset();
	EXPECT_EQ(bytesOf(copy), (std::vector<uint8_t>{9, 2, 3}));
}


TEST(TapeBlock, AssignmentTakesLengthAndBytesOfTheSource)
{
	const std::vector<uint8_t> shortBytes{7};
	const std::vector<uint8_t> longBytes{1, 2, 3, 4, 5, 6};

	LoggingBlock growing = blockOf(shortBytes, "growing");
	static_cast<Tape::Block&>(growing) = blockOf(longBytes);
	EXPECT_EQ(bytesOf(growing), longBytes);

	LoggingBlock shrinking = blockOf(longBytes, "shrinking");
	LoggingBlock source = blockOf(shortBytes);
	static_cast<Tape::Block&>(shrinking) = source;
	EXPECT_EQ(bytesOf(shrinking), shortBytes);
	EXPECT_NE(shrinking.data, source.data);
	source.data[0] = 0;
	EXPECT_EQ(shrinking.data[0], 7);

	// The bytes only: the format's own fields stay as they were.
	EXPECT_EQ(shrinking.label, "shrinking");
	EXPECT_EQ(growing.label, "growing");
}


TEST(TapeBlock, SelfAssignmentChangesNothing)
{
	LoggingBlock block = blockOf({4, 5, 6});
	const uint8_t* array = block.data;
	Tape::Block& same = block;
	same = block;
	EXPECT_EQ(block.data, array);
	EXPECT_EQ(bytesOf(block), (std::vector<uint8_t>{4, 5, 6}));
}


TEST(Tape, EmptyTapeHasNoBlocks)
{
	LoggingTape tape;
	EXPECT_EQ(tape.getBlockCount(), 0);
}


TEST(Tape, GetBlockGivesTheHeldBlocksInOrder)
{
	LoggingTape tape;
	std::vector<Tape::Block*> appended;
	for (const char* label : {"first", "second", "third"}) {
		appended.push_back(new LoggingBlock(1, label, NULL));
		tape.append(appended.back());
	}

	const LoggingTape& constTape = tape;
	ASSERT_EQ(tape.getBlockCount(), 3);
	for (int id = 0; id < tape.getBlockCount(); id++) {
		EXPECT_EQ(&tape.getBlock(id), appended[id]);
		EXPECT_EQ(&constTape.getBlock(id), appended[id]);
	}
}


TEST(Tape, DeletingATapeDestroysEveryBlockOnceInOrder)
{
	std::vector<std::string> log;
	Tape* tape = new LoggingTape;
	for (const char* label : {"first", "second", "third"})
		static_cast<LoggingTape*>(tape)->append(new LoggingBlock(2, label, &log));

	delete tape;
	EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third"}));
}
