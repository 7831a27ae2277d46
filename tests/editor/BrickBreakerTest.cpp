// The hidden game: geometry, collisions, scoring and its timer.
#include "EditorTestSupport.h"

namespace velmora
{
// Binds a reference to each private member of the game for direct reading and writing. The members
// after game are initialised from it, so game must stay declared first.
struct BrickBreakerTestAccess
{
    explicit BrickBreakerTestAccess (BrickBreaker& g) : game (g) {}

    BrickBreaker& game;
    juce::Rectangle<float>& area = game.area;
    std::vector<BrickBreaker::Brick>& bricks = game.bricks;
    float& paddleX = game.paddleX;
    float& paddleWidth = game.paddleWidth;
    float& paddleHeight = game.paddleHeight;
    float& ballX = game.ballX;
    float& ballY = game.ballY;
    float& ballVX = game.ballVX;
    float& ballVY = game.ballVY;
    float& ballRadius = game.ballRadius;
    float& ballSpeed = game.ballSpeed;
    float& levelBannerSeconds = game.levelBannerSeconds;
    bool& ballOnPaddle = game.ballOnPaddle;
    int& score = game.score;
    int& best = game.best;
    int& ballsLeft = game.ballsLeft;
    int& level = game.level;
    bool& gameOver = game.gameOver;
    bool& intro = game.intro;

    bool moveBall (float dt) { return game.moveBall (dt); }
    void advance (float dt) { game.advance (dt); }
    float paddleTop() const { return game.paddleTop(); }
    float baseSpeed() const { return game.baseSpeed(); }
    bool timerRunning() const { return game.isTimerRunning(); }
    // The space key sends the same key press that the game's own keyPressed receives.
    void space() { game.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)); }
    void clearLevel() { game.clearLevel(); }
};
} // namespace velmora

using namespace velmora;
using namespace velmora::test;

namespace
{
// A game of 420 x 640 pixels, started and waiting with the ball on the paddle.
struct StartedGame
{
    // Sets the game up at 420 x 640, then the intro, then space. The ball then waits on the paddle
    // and the timer runs, which GeometryFollowsTheSize checks.
    StartedGame()
    {
        game.setSize (420, 640);
        game.showIntro();
        g.space();
    }
    // Hiding the game stops its timer, as the last test checks, before the game is destroyed.
    ~StartedGame() { game.setVisible (false); }

    BrickBreaker game;
    // Declared after game, so every reference in the access struct binds to a game that is already
    // constructed.
    BrickBreakerTestAccess g { game };
};
} // namespace

TEST (BrickBreaker, GeometryFollowsTheSize)
{
    StartedGame s;
    auto& g = s.g;
    // The field ends at y 44 + 588 = 632, the bottom edge used by the collision cases.
    EXPECT_EQ (g.area, juce::Rectangle<float> (10.0f, 44.0f, 400.0f, 588.0f));
    // 42 bricks are 6 rows of 7 columns at this width.
    EXPECT_EQ (g.bricks.size(), 42u);
    EXPECT_FLOAT_EQ (g.paddleWidth, 80.0f);
    EXPECT_NEAR (g.paddleHeight, 9.52f, 0.01f);
    EXPECT_NEAR (g.ballRadius, 5.71f, 0.01f);
    EXPECT_NEAR (g.ballSpeed, 364.56f, 0.01f);
    EXPECT_FLOAT_EQ (g.paddleX, 210.0f);
    EXPECT_TRUE (g.ballOnPaddle);
    EXPECT_TRUE (g.timerRunning());

    // Columns are clamped to 6..14, whatever the width.
    for (auto [width, columns] : { std::pair { 200, 6 }, std::pair { 1200, 14 } })
    {
        // At 200 px wide there are 6 columns and 36 bricks. At 1200 px the 14-column limit gives
        // 84.
        s.game.setSize (width, 640);
        EXPECT_EQ (g.bricks.size(), static_cast<size_t> (6 * columns)) << width;
    }

    // The paddle shrinks by 1 % of the field per level and stops at 12 %.
    s.game.setSize (420, 640);
    // Ten clears reach level 11. Starting from 80 px (20 % of the 400-px field), 1 % per level
    // would leave 40 px, so the 12 % floor of 48 px applies.
    for (int i = 0; i < 10; ++i)
        g.clearLevel();
    EXPECT_EQ (g.level, 11);
    EXPECT_NEAR (g.paddleWidth, 48.0f, 0.01f);
    EXPECT_FLOAT_EQ (g.levelBannerSeconds, 1.6f);
}

TEST (BrickBreaker, CollisionTable)
{
    // Field 400 x 588 at (10, 44); paddle 80 wide centred at 210, top 608.48; radius 5.71.
    // Bricks 52.57 x 20.58, 4 apart; the bottom row's second brick spans x 70.57 to 123.14.
    enum class Outcome
    {
        flies,
        bouncesUp,
        bouncesDown,
        bouncesLeft,
        bouncesOnce,
        lost
    };
    struct Case
    {
        const char* name;
        float x, y, vx, vy;
        bool keepOneBrick; // only the bottom row's second brick and a far one stand
        Outcome outcome;
        float angleDegrees; // of the new direction from straight up, for paddle hits
        int points;
    };
    // The field bottom 632, minus 14, minus the 400 / 420-scaled 10 px paddle height of 9.52,
    // gives the paddle top 608.48.
    const float top = 632.0f - 14.0f - 10.0f * 400.0f / 420.0f;
    const float gapLeft = 70.5714f;
    // The bottom row's underside: the first row's top at 91.04, five row pitches of 24.58 (20.58
    // of brick plus 4 of gap), and one brick height make 234.52.
    const float brickBottom = 91.04f + 5.0f * 24.58f + 20.58f; // bottom row, row 5
    const Case cases[] = {
        { "paddle centre", 210.0f, top - 6.0f, 0.0f, 300.0f, false, Outcome::bouncesUp, 0.0f, 0 },
        { "paddle right edge", 250.0f, top - 6.0f, 0.0f, 300.0f, false, Outcome::bouncesUp, 60.0f, 0 },
        { "paddle corner, just touching", 255.5f, top - 5.0f, 0.0f, 300.0f, false, Outcome::bouncesUp, 60.0f, 0 },
        { "paddle missed", 300.0f, top - 6.0f, 0.0f, 300.0f, false, Outcome::flies, 0.0f, 0 },
        { "rising ball passes the paddle", 210.0f, top + 2.0f, 0.0f, -300.0f, false, Outcome::flies, 0.0f, 0 },
        { "brick from below", 40.0f, brickBottom + 6.0f, 0.0f, -300.0f, false, Outcome::bouncesDown, 0.0f, 10 },
        { "brick just out of reach", 40.0f, brickBottom + 6.5f, 0.0f, -300.0f, false, Outcome::flies, 0.0f, 0 },
        { "brick from the side", gapLeft - 6.0f, brickBottom - 10.0f, 300.0f, 0.0f, true, Outcome::bouncesLeft, 0.0f, 10 },
        { "brick corner", gapLeft - 4.4f, brickBottom + 4.4f, 200.0f, -200.0f, true, Outcome::bouncesOnce, 0.0f, 10 },
        { "brick corner passed", gapLeft - 4.6f, brickBottom + 4.6f, 200.0f, -200.0f, true, Outcome::flies, 0.0f, 0 },
        { "out at the bottom", 100.0f, 632.0f + 6.0f, 0.0f, 300.0f, false, Outcome::lost, 0.0f, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StartedGame s;
        auto& g = s.g;
        if (c.keepOneBrick)
            g.bricks = { g.bricks.at (36), g.bricks.at (0) };
        const auto bricksBefore = g.bricks.size();
        g.ballOnPaddle = false;
        g.ballX = c.x;
        g.ballY = c.y;
        g.ballVX = c.vx;
        g.ballVY = c.vy;
        const float speed = g.ballSpeed;

        // In this 2 ms step a ball at 300 px/s moves 0.6 px. "Brick from below" starts 6 px under
        // the brick and can come within the 5.71 radius, while 6.5 px cannot. For the corners,
        // moving 0.4 px on each axis leaves √(4.0² + 4.0²) ≈ 5.66, a hit, against √(4.2² + 4.2²) ≈
        // 5.94, a miss.
        g.moveBall (0.002f);

        EXPECT_EQ (g.score, c.points);
        EXPECT_EQ (g.bricks.size(), bricksBefore - (c.points > 0 ? 1u : 0u));
        switch (c.outcome)
        {
            case Outcome::flies:
                EXPECT_EQ (g.ballVY, c.vy);
                EXPECT_EQ (g.ballVX, c.vx);
                break;
            case Outcome::bouncesUp:
                // A paddle bounce raises the speed by 1.5 %. The angle is measured from straight
                // up with atan2 (vx, -vy), converted to degrees, and the ball is set to rest
                // exactly on the paddle top.
                EXPECT_NEAR (g.ballSpeed, speed * 1.015f, 0.01f);
                EXPECT_NEAR (std::atan2 (g.ballVX, -g.ballVY) / 0.017453292f, c.angleDegrees, 0.01f);
                EXPECT_FLOAT_EQ (g.ballY, g.paddleTop() - g.ballRadius);
                break;
            case Outcome::bouncesDown:
                EXPECT_GT (g.ballVY, 0.0f);
                break;
            case Outcome::bouncesLeft:
                EXPECT_LT (g.ballVX, 0.0f);
                EXPECT_EQ (g.ballVY, 0.0f);
                break;
            case Outcome::bouncesOnce:
                // Exactly one velocity component must reverse: vx < 0 means the x bounce, vy > 0
                // the y bounce, and the two must differ.
                EXPECT_NE (g.ballVX<0.0f, g.ballVY> 0.0f);
                break;
            case Outcome::lost:
                // Losing a ball takes one from the count, puts the next ball on the paddle and
                // resets the speed to the base speed.
                EXPECT_EQ (g.ballsLeft, 2);
                EXPECT_TRUE (g.ballOnPaddle);
                EXPECT_EQ (g.ballSpeed, g.baseSpeed());
                break;
        }
    }
}

TEST (BrickBreaker, ScoringLevelsAndGameOver)
{
    StartedGame s;
    auto& g = s.g;

    // From level 2 the top row takes two hits and scores 60 when it goes.
    g.clearLevel();
    ASSERT_EQ (g.level, 2);
    // From level 2 the first brick, in the top row, needs two hits, while the last brick, in the
    // bottom row, still needs one.
    EXPECT_EQ (g.bricks.front().hitsLeft, 2);
    EXPECT_EQ (g.bricks.back().hitsLeft, 1);
    // Only the top-row brick is kept, so destroying it empties the field.
    g.bricks.erase (g.bricks.begin() + 1, g.bricks.end());
    const auto& brick = g.bricks.front();
    for (int hit = 0; hit < 2; ++hit)
    {
        g.ballOnPaddle = false;
        g.ballX = brick.x + brick.width / 2.0f;
        // Each hit places the ball 1 px inside the brick's underside, moving up, so each 1 ms step
        // strikes it.
        g.ballY = brick.y + brick.height + g.ballRadius - 1.0f;
        g.ballVX = 0.0f;
        g.ballVY = -100.0f;
        g.moveBall (0.001f);
    }
    // The last brick gone clears the level.
    EXPECT_EQ (g.score, 60);
    EXPECT_EQ (g.best, 60);
    EXPECT_EQ (g.level, 3);
    EXPECT_TRUE (g.ballOnPaddle);

    // Three balls lost end the game; a click starts a new one without launching.
    for (int i = 0; i < 3; ++i)
    {
        g.ballOnPaddle = false;
        g.ballY = 700.0f;
        g.moveBall (0.001f);
    }
    EXPECT_TRUE (g.gameOver);
    EXPECT_FALSE (g.timerRunning());
    // A click on the game-over screen starts a fresh game at level 1 with score 0, keeps best at
    // 60, and leaves the ball on the paddle.
    s.game.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 100.0f, 300.0f }, {},
                                        1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &s.game, &s.game, juce::Time::getCurrentTime(),
                                        { 100.0f, 300.0f }, juce::Time::getCurrentTime(), 1, false));
    EXPECT_FALSE (g.gameOver);
    EXPECT_TRUE (g.ballOnPaddle);
    EXPECT_EQ (g.score, 0);
    EXPECT_EQ (g.best, 60);
    EXPECT_EQ (g.level, 1);
    g.space();
    EXPECT_FALSE (g.ballOnPaddle);
    EXPECT_LT (g.ballVY, 0.0f);
    EXPECT_NEAR (std::hypot (g.ballVX, g.ballVY), g.ballSpeed, 0.01f);
    // The launch goes upward at the current speed, tilted at most 20° from vertical.
    EXPECT_LE (std::abs (g.ballVX), g.ballSpeed * std::sin (20.0f * 0.017453292f) + 0.01f);
}

TEST (BrickBreaker, FastBallTakesSubStepsAndTimerStopsWhenHidden)
{
    StartedGame s;
    auto& g = s.g;
    savePicture (s.game, "game-playing");
    g.ballOnPaddle = false;
    g.ballX = 30.0f;
    g.ballY = 400.0f;
    g.ballVX = 0.0f;
    // At 1.5 times the base speed for 10/30 s, the ball covers about half a base-speed second.
    // From y 400 it needs only about 166 px to reach the bottom row's underside at 234.52. Scoring
    // exactly 10 and turning down shows the ball stopped at the first brick instead of passing
    // through the row.
    g.ballVY = -g.baseSpeed() * 1.5f;
    g.ballSpeed = g.baseSpeed() * 1.5f;
    // The ball reaches the bottom row's bricks within one long tick and stops at the first.
    g.advance (1.0f / 30.0f * 10.0f);
    EXPECT_EQ (g.score, 10);
    EXPECT_GT (g.ballVY, 0.0f);

    EXPECT_TRUE (g.timerRunning());
    s.game.setVisible (false);
    // Hiding the game is enough to stop its timer.
    EXPECT_FALSE (g.timerRunning());

    s.game.showIntro();
    EXPECT_TRUE (g.intro);
    EXPECT_FALSE (g.timerRunning());
    // showIntro keeps the best score from the game just played.
    EXPECT_EQ (g.best, 10);
    savePicture (s.game, "game-intro");
}
