// K5 tape images of the Thomson MO5.
#ifndef VESK_K5_H
#define VESK_K5_H

#include <vector>

#include "Tape.h"

class K5 : public Tape {
public:
	class Block : public Tape::Block {
	public:
		Block(int length, uint8_t type);

		bool isFile() const override;
		bool isControl() const override;
		const std::string getName() const override;
		bool passesCheck() const override;

		uint8_t type;

	private:
		Block();
	};

	// What the MO5 writes before each block: a leader of bytes, a sync byte,
	// then the block's marker.
	static constexpr size_t kLeaderLength = 16;
	static constexpr uint8_t kLeaderByte = 0x01;
	static constexpr uint8_t kSync = 0x3C;
	static constexpr uint8_t kMarker = 0x5A;

	// The block as the MO5 saves it, leader first, at the end of `image`.
	static void appendSaved(const Block& block, std::vector<uint8_t>& image);

private:
	friend Tape* Tape::load(const char* filename, std::vector<uint8_t>* image,
		Tape::Format format);

	K5(const char* name, std::vector<uint8_t>* image);
	K5();
};

#endif
